#include <gtest/gtest.h>

#include "http/multipart.h"

namespace {

struct Parsed {
  std::vector<std::string> names, files, contents;
  bool finished = false, broken = false;
};

// Feeds `body` in pieces of `step` bytes (0: all at once).
Parsed parse(const std::string& boundary, const std::string& body, size_t step = 0) {
  Parsed p;
  MultipartParser parser(
      boundary,
      [&](const MultipartParser::Part& part) {
        p.names.push_back(part.name);
        p.files.push_back(part.filename);
        p.contents.emplace_back();
        return true;
      },
      [&](const char* d, size_t n) {
        p.contents.back().append(d, n);
        return true;
      });
  if (step == 0) step = body.size() + 1;
  for (size_t at = 0; at < body.size(); at += step)
    if (!parser.feed(body.data() + at, std::min(step, body.size() - at))) break;
  p.finished = parser.finished();
  p.broken = parser.broken();
  return p;
}

}  // namespace

TEST(Multipart, Boundary) {
  EXPECT_EQ(formBoundary("multipart/form-data; boundary=abc"), "abc");
  EXPECT_EQ(formBoundary("Multipart/Form-Data;boundary=\"a b;c\""), "a b;c");
  EXPECT_EQ(formBoundary("multipart/form-data; charset=utf-8; boundary=x"), "x");
  EXPECT_EQ(formBoundary("multipart/form-data"), "");
  EXPECT_EQ(formBoundary("multipart/form-data; boundary="), "");
  EXPECT_EQ(formBoundary("multipart/mixed; boundary=x"), "");
  EXPECT_EQ(formBoundary("application/json"), "");
  EXPECT_EQ(formBoundary(""), "");
}

TEST(Multipart, PartsInEveryFeedSize) {
  struct Case {
    std::string label, body;
    std::vector<std::string> names, files, contents;
    bool finished, broken;
  } cases[] = {
      {"two parts",
       "--B\r\nContent-Disposition: form-data; name=\"scope\"\r\n\r\nmodel\r\n"
       "--B\r\ncontent-disposition: form-data; name=\"file\"; filename=\"a \\\"q\\\".pdf\"\r\n"
       "Content-Type: application/pdf\r\n\r\n%PDF\r\n--B\r\n\r\n\r\n--B--\r\nepilogue",
       {"scope", "file", ""}, {"", "a \"q\".pdf", ""}, {"model", "%PDF", ""}, true, false},
      {"preamble and padding after the boundary",
       "ignored preamble\r\n--B  \t\r\nContent-Disposition: form-data; name=x\r\n\r\n\r\n--Bx\r\n--B--",
       {"x"}, {""}, {"\r\n--Bx"}, true, false},
      {"content that looks like a boundary", "--B\r\nContent-Disposition: form-data; name=\"t\"\r\n\r\n--B\r\n-\r\n--B--\r\n",
       {"t"}, {""}, {"--B\r\n-"}, true, false},
      {"backslashes before ordinary characters are kept",
       "--B\r\nContent-Disposition: form-data; name=\"f\\\\\"; filename=\"C:\\dir\\a\\\\b.pdf\"\r\n\r\nx\r\n--B--",
       {"f\\"}, {"C:\\dir\\a\\b.pdf"}, {"x"}, true, false},
      {"not form-data", "--B\r\nContent-Disposition: attachment; name=\"n\"\r\n\r\nv\r\n--B--", {""}, {""}, {"v"}, true, false},
      {"no closing delimiter", "--B\r\nContent-Disposition: form-data; name=\"n\"\r\n\r\nvalue", {"n"}, {""}, {"v"}, false, false},  // the last bytes might begin a delimiter
      {"no delimiter at all", "just text", {}, {}, {}, false, false},
      {"header block too long", "--B\r\nX: " + std::string(20000, 'h') + "\r\n\r\nv\r\n--B--", {}, {}, {}, false, true},
      {"many short header lines", "--B\r\n" + [] { std::string h; for (int i = 0; i < 3000; ++i) h += "X: y\r\n"; return h; }() + "\r\nv\r\n--B--",
       {}, {}, {}, false, true},
  };
  for (const auto& c : cases) {
    for (size_t step : {size_t(0), size_t(1), size_t(2), size_t(3), size_t(7), size_t(4096)}) {
      Parsed p = parse("B", c.body, step);
      EXPECT_EQ(p.names, c.names) << c.label << " step " << step;
      EXPECT_EQ(p.files, c.files) << c.label << " step " << step;
      EXPECT_EQ(p.contents, c.contents) << c.label << " step " << step;
      EXPECT_EQ(p.finished, c.finished) << c.label << " step " << step;
      EXPECT_EQ(p.broken, c.broken) << c.label << " step " << step;
    }
  }
}

TEST(Multipart, StopsWhenAskedAndHoldsLittle) {
  int parts = 0;
  MultipartParser parser(
      "B", [&](const MultipartParser::Part&) { return ++parts < 2; }, [](const char*, size_t) { return true; });
  std::string body = "--B\r\n\r\na\r\n--B\r\n\r\nb\r\n--B\r\n\r\nc\r\n--B--";
  EXPECT_FALSE(parser.feed(body.data(), body.size()));
  EXPECT_EQ(parts, 2);
  EXPECT_FALSE(parser.feed("x", 1));
  EXPECT_FALSE(parser.finished());

  // A large part passes through in pieces as it arrives.
  size_t got = 0, calls = 0;
  MultipartParser big(
      "B", [](const MultipartParser::Part&) { return true; },
      [&](const char*, size_t n) {
        got += n;
        ++calls;
        return true;
      });
  std::string head = "--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"f\"\r\n\r\n";
  ASSERT_TRUE(big.feed(head.data(), head.size()));
  std::string chunk(4096, 'z');
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(big.feed(chunk.data(), chunk.size()));
  EXPECT_GE(got, 1000u * 4096 - 8);  // all but a possible start of the delimiter
  EXPECT_GE(calls, 1000u);
  ASSERT_TRUE(big.feed("\r\n--B--", 7));
  EXPECT_EQ(got, 1000u * 4096);
  EXPECT_TRUE(big.finished());
}
