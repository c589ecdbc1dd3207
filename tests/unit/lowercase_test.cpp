#include <gtest/gtest.h>

#include <string>

#include "platform/lowercase.h"

// The same table holds on every system, whichever case tables it has.
TEST(LowerText, Table) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""},
      {"Cam-7.LOCAL. _http._TCP @[]~", "cam-7.local. _http._tcp @[]~"},
      {"\xC3\x84\xC3\x96\xC3\x9C", "\xC3\xA4\xC3\xB6\xC3\xBC"},                          // ÄÖÜ -> äöü
      {"\xC3\xA4\xC3\x9F", "\xC3\xA4\xC3\x9F"},                                          // ä and ß stay
      {"\xCE\xA3\xCE\x9F\xCE\xA6\xCE\x99\xCE\x91", "\xCF\x83\xCE\xBF\xCF\x86\xCE\xB9\xCE\xB1"},  // ΣΟΦΙΑ -> σοφια
      {"\xD0\x9C\xD0\x9E\xD0\xA1\xD0\x9A\xD0\x92\xD0\x90", "\xD0\xBC\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0"},  // МОСКВА
      {"\xD0\x81\xD0\x84", "\xD1\x91\xD1\x94"},                                          // ЁЄ -> ёє
      {"\xF0\x90\x90\x80x\xF0\x90\x90\xA8", "\xF0\x90\x90\xA8x\xF0\x90\x90\xA8"},          // U+10400 -> U+10428
      {"\xE4\xB8\xAD\xE6\x96\x87", "\xE4\xB8\xAD\xE6\x96\x87"},                          // 中文: no case
      // Bytes that are not well-formed stay, and the letters around them are lowered.
      {"A\xC3(\xFF" "B", "a\xC3(\xFF" "b"},
      {"\xC0\xAF" "Z", "\xC0\xAF" "z"},                                                  // overlong '/'
      {"\xED\xA0\x80\xC3\x84", "\xED\xA0\x80\xC3\xA4"},                                  // a surrogate, then Ä
      {"\xC3\x84\xE2\x82", "\xC3\xA4\xE2\x82"},                                          // cut at the end
      {"\xF4\x90\x80\x80", "\xF4\x90\x80\x80"},                                          // past U+10FFFF
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    const std::string out = lowerText(c.in);
    EXPECT_EQ(out, c.out);
  }
}

// Capitals whose small letter is also the small letter of another capital.
TEST(LowerText, SharedSmallLetters) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows's invariant case table (as Wine has it) leaves these capitals as they are";
#endif
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"\xE2\x84\xAA", "k"},             // KELVIN SIGN
      {"\xE2\x84\xA6", "\xCF\x89"},      // OHM SIGN -> ω
      {"\xC4\xB0", "i"},                 // İ
      {"\xE1\xBA\x9E", "\xC3\x9F"},      // ẞ -> ß
      {"\xC7\x85", "\xC7\x86"},      // the title case Dž -> dž
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(lowerText(c.in), c.out);
  }
}
