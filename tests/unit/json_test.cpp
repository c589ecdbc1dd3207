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

TEST(JsonWriter, MapsSortKeysRecordsKeepOrder) {
  Json rec = Json::object();
  rec["zeta"] = 1;
  rec["alpha"] = nullptr;
  Json doc = jsonMap({{"version", "1.0.0"}, {"devices", Json::array()}, {"Zed", true}, {"rec", rec}});
  EXPECT_EQ(encodeJSON(doc), R"({"Zed":true,"devices":[],"rec":{"zeta":1,"alpha":null},"version":"1.0.0"})");
  // Keys are escaped like values.
  EXPECT_EQ(encodeJSON(jsonMap({{"<k>", 1}})), R"({"\u003ck\u003e":1})");
}
