#include <gtest/gtest.h>

#include "net/json.h"

TEST(JsonWriter, EscapesAndReplacesInvalidUTF8) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", R"("plain")"},
      {"<b>&amp;</b>", R"("\u003cb\u003e\u0026amp;\u003c/b\u003e")"},
      {"quote\" back\\slash", R"("quote\" back\\slash")"},
      {"line\nbreak\ttab\r", R"("line\nbreak\ttab\r")"},
      {std::string("nul\0x", 5), R"("nul\u0000x")"},
      {"\x01\x1f", R"("\u0001\u001f")"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xA5", "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xA5\""},
      {"bad\xFF", "\"bad\xEF\xBF\xBD\""},
      {"cut\xC3", "\"cut\xEF\xBF\xBD\""},
      {"over\xC0\xAF", "\"over\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"surr\xED\xA0\x80", "\"surr\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"sep\xE2\x80\xA8", R"("sep\u2028")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encodeJSON(Json(c.in)), c.out) << c.in;
  }
}

// Characters a terminal acts on, or that reorder the text around them, are
// written as escapes, so the encoded text holds none of them raw; a reader
// gets the very same value back. Their neighbours stay as they are.
TEST(JsonWriter, EscapesWhatATerminalWouldActOn) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"\x1b]52;c;cHduZWQ=\x07", R"("\u001b]52;c;cHduZWQ=\u0007")"},
      {"Cam\r=1+2*3", R"("Cam\r=1+2*3")"},
      {"nel\xC2\x85" "csi\xC2\x9B" "31m", R"("nel\u0085csi\u009b31m")"},
      {"\xC2\x80\xC2\x9F|\xC2\xA0", "\"\\u0080\\u009f|\xC2\xA0\""},
      {"abc\xE2\x80\xAEgpj.exe", R"("abc\u202egpj.exe")"},
      {"\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD", R"("\u202a\u202b\u202c\u202d")"},
      {"\xE2\x81\xA6x\xE2\x81\xA7\xE2\x81\xA8\xE2\x81\xA9", R"("\u2066x\u2067\u2068\u2069")"},
      {"line\xE2\x80\xA8para\xE2\x80\xA9", R"("line\u2028para\u2029")"},
      // U+200F, U+2027, U+202F, U+2065 and U+206A are not among them.
      {"\xE2\x80\x8F\xE2\x80\xA7\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA",
       "\"\xE2\x80\x8F\xE2\x80\xA7\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA\""},
  };
  for (const auto& c : cases) {
    const std::string text = encodeJSON(Json(c.in));
    EXPECT_EQ(text, c.out) << c.in;
    EXPECT_EQ(Json::parse(text).get<std::string>(), c.in) << c.in;
    const std::string indented = encodeJSONIndent(Json::array({c.in}), "  ");
    EXPECT_EQ(indented, "[\n  " + c.out + "\n]") << c.in;
  }
}

TEST(JsonWriter, MapsSortKeysRecordsKeepOrder) {
  Json rec = Json::object();
  rec["zeta"] = 1;
  rec["alpha"] = nullptr;
  Json doc = jsonMap({{"version", "1.0.0"}, {"devices", Json::array()}, {"Zed", true}, {"rec", rec}});
  EXPECT_EQ(encodeJSON(doc), R"({"Zed":true,"devices":[],"rec":{"zeta":1,"alpha":null},"version":"1.0.0"})");
  // Keys are escaped like values.
  EXPECT_EQ(encodeJSON(jsonMap({{"<k>", 1}})), R"({"\u003ck\u003e":1})");
}
