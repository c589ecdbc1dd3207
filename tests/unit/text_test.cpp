#include <gtest/gtest.h>

#include <string>

#include "base/text.h"

TEST(LibraryText, WithoutControls) {
  using namespace std::string_literals;
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain text", "plain text"},
      {"a\nb\rc\td\0e\x7f"s, "abcde"},
      {"\x01\x1f\x20", " "},
      {"c1 \xC2\x80\xC2\x9F|\xC2\xA0|", "c1 |\xC2\xA0|"},   // U+0080..U+009F go, U+00A0 stays
      {"\xE2\x80\xA8", "\xE2\x80\xA8"},                     // a line separator is not a control
      {"\x85", "\xEF\xBF\xBD"},                             // a lone byte is not text
      {"\xC0\x8A", "\xEF\xBF\xBD\xEF\xBF\xBD"},             // an overlong line feed is not one either
      {"\xF0\x9F\x93\x84", "\xF0\x9F\x93\x84"},
  };
  for (const auto& c : cases) EXPECT_EQ(withoutControls(c.in), c.out);
}
