// Serving one stored file: ranges, conditional requests, the answer's type
// and download name, and HTTP dates. The answers are read straight from the
// Response the server would send.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "http/fileserve.h"
#include "http/server.h"
#include "permissions.h"
#include "tempfolder.h"

namespace fs = std::filesystem;

TEST(HttpRanges, ParseAndFit) {
  struct Case {
    std::string header;
    bool parses;
    ByteRanges fitted;  // within a 1000-byte file
  } cases[] = {
      {"bytes=0-4", true, {{0, 4}}},
      {"bytes=990-", true, {{990, 999}}},
      {"bytes=-3", true, {{997, 999}}},
      {"bytes=995-2000", true, {{995, 999}}},
      {"bytes=0-1, 10-11", true, {{0, 1}, {10, 11}}},
      {"bytes=1000-", true, {}},
      {"bytes=-0", true, {}},
      {"bytes=5-4", false, {}},
      {"bytes=a-b", false, {}},
      {"items=0-4", false, {}},
      {"bytes=", false, {}},
      {"bytes=0-4,-", false, {}},
      {"bytes=99999999999999999999-", false, {}},
  };
  for (const auto& c : cases) {
    auto parsed = parseRanges(c.header);
    EXPECT_EQ(parsed.has_value(), c.parses) << c.header;
    if (parsed) {
      EXPECT_EQ(fitRanges(*parsed, 1000), c.fitted) << c.header;
    }
  }
}

namespace {

// A 1000-byte file of a fixed modification time in a folder of its own.
class FileServe : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = folder_.path;
    path = dir + "/data.txt";
    for (int i = 0; i < 1000; ++i) content += static_cast<char>('a' + i % 26);
    spit(path, content);
    std::error_code err;
    const std::chrono::sys_seconds when{std::chrono::seconds{1700000000}};
    fs::last_write_time(fsPath(path), fs::file_time_type::clock::from_sys(when), err);
    ASSERT_FALSE(err) << err.message();
  }

  // The answer to a GET with the given headers, its Content-Type set first as a handler does.
  http::Response serve(const http::Fields& headers, const std::string& file = "") {
    http::Request req;
    req.method = "GET";
    req.headers = headers;
    http::Response res;
    res.set("Content-Type", "text/plain; charset=utf-8");
    res.set("Content-Disposition", "inline; filename=\"data.txt\"");
    serveFile(req, res, file.empty() ? path : file);
    return res;
  }

  // The body the answer sends: its file slice, its stream, or its text.
  static std::string body(const http::Response& res) {
    if (res.fileBody) {
      std::string out(res.fileBody->length, '\0');
      EXPECT_EQ(readAt(res.fileBody->fd, out.data(), out.size(), static_cast<int64_t>(res.fileBody->offset)),
                static_cast<long long>(out.size()));
      return out;
    }
    if (res.source) {
      std::string out(res.sourceLength, '\0');
      uint64_t at = 0;
      while (at < out.size()) {
        long long n = res.source(at, out.data() + at, std::min<size_t>(7, out.size() - at));
        if (n <= 0) break;
        at += static_cast<uint64_t>(n);
      }
      EXPECT_EQ(at, out.size());
      return out;
    }
    return res.body;
  }

  TempFolder folder_;  // removed at the end
  std::string dir, path, content;
  const std::string lastMod = "Tue, 14 Nov 2023 22:13:20 GMT";
};

}  // namespace

TEST_F(FileServe, RangesAndConditionalRequests) {
  http::Response full = serve({});
  EXPECT_EQ(full.status, 200);
  EXPECT_EQ(body(full), content);
  EXPECT_EQ(full.get("Last-Modified"), lastMod);
  EXPECT_EQ(full.get("Accept-Ranges"), "bytes");
  EXPECT_EQ(full.get("Content-Type"), "text/plain; charset=utf-8");

  struct Case {
    http::Fields headers;
    int status;
    std::string body, contentRange;
  } cases[] = {
      {{{"Range", "bytes=0-4"}}, 206, content.substr(0, 5), "bytes 0-4/1000"},
      {{{"Range", "bytes=990-"}}, 206, content.substr(990), "bytes 990-999/1000"},
      {{{"Range", "bytes=-3"}}, 206, content.substr(997), "bytes 997-999/1000"},
      {{{"Range", "bytes=-5000"}}, 206, content, "bytes 0-999/1000"},
      {{{"Range", "bytes=1000-"}}, 416, "invalid range: failed to overlap\n", "bytes */1000"},
      {{{"Range", "bytes=0-4"}, {"If-Range", lastMod}}, 206, content.substr(0, 5), "bytes 0-4/1000"},
      {{{"Range", "bytes=0-4"}, {"If-Range", "Mon, 13 Nov 2023 22:13:20 GMT"}}, 200, content, ""},
      {{{"Range", "bytes=0-4"}, {"If-Range", "\"some-etag\""}}, 200, content, ""},
      {{{"Range", "items=0-4"}}, 200, content, ""},
      {{{"Range", "bytes=0-999,0-999"}}, 200, content, ""},
      {{{"If-Modified-Since", lastMod}}, 304, "", ""},
      {{{"If-Modified-Since", "Tuesday, 14-Nov-23 22:13:20 GMT"}}, 304, "", ""},
      {{{"If-Modified-Since", "Tue Nov 14 22:13:20 2023"}}, 304, "", ""},
      {{{"If-Modified-Since", "Mon, 13 Nov 2023 22:13:20 GMT"}}, 200, content, ""},
      {{{"If-Modified-Since", lastMod}, {"If-None-Match", "\"x\""}}, 200, content, ""},
      {{{"If-Unmodified-Since", "Mon, 13 Nov 2023 22:13:20 GMT"}}, 412, "", ""},
      {{{"If-Unmodified-Since", lastMod}, {"Range", "bytes=1-2"}}, 206, content.substr(1, 2), "bytes 1-2/1000"},
  };
  for (const auto& c : cases) {
    const std::string label = c.headers[0].first + ": " + c.headers[0].second;
    http::Response r = serve(c.headers);
    EXPECT_EQ(r.status, c.status) << label;
    EXPECT_EQ(body(r), c.body) << label;
    EXPECT_EQ(r.get("Content-Range"), c.contentRange) << label;
    if (c.status == 304 || c.status == 412) {
      EXPECT_EQ(r.get("Content-Type"), "") << label;
    }
    if (c.status == 416) {
      EXPECT_EQ(r.get("Content-Disposition"), "") << label;
    }
  }
}

TEST_F(FileServe, SeveralRangesAreOneMultipartBody) {
  http::Response r = serve({{"Range", "bytes=0-1,10-11"}});
  EXPECT_EQ(r.status, 206);
  const std::string type = r.get("Content-Type");
  ASSERT_EQ(type.rfind("multipart/byteranges; boundary=", 0), 0u);
  const std::string b = type.substr(31);
  EXPECT_EQ(b.size(), 32u);
  EXPECT_EQ(body(r), "--" + b + "\r\nContent-Range: bytes 0-1/1000\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nab" +
                         "\r\n--" + b + "\r\nContent-Range: bytes 10-11/1000\r\nContent-Type: text/plain; charset=utf-8" +
                         "\r\n\r\nkl\r\n--" + b + "--\r\n");
}

TEST_F(FileServe, MissingEmptyAndOddFiles) {
  http::Response gone = serve({{"Range", "bytes=0-4"}}, dir + "/none.txt");
  EXPECT_EQ(gone.status, 404);
  EXPECT_EQ(gone.body, "404 page not found\n");
  EXPECT_EQ(gone.get("Content-Disposition"), "");

  if (makeLink(path, dir + "/link.txt", false)) {  // Windows may not let this account make one
    EXPECT_EQ(serve({}, dir + "/link.txt").status, 404) << "never through a link";
  }
  EXPECT_EQ(serve({}, dir).status, 404) << "a folder is no file";
#ifdef _WIN32
  for (const char* device : {"NUL", "CON", "COM1"})
    EXPECT_EQ(serve({}, device).status, 404) << device << ": a device neither blocks nor serves";
#else
  ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
  EXPECT_EQ(serve({}, dir + "/fifo").status, 404) << "a FIFO neither blocks nor serves";
#endif

  std::ofstream(dir + "/empty.txt").close();
  http::Response empty = serve({}, dir + "/empty.txt");
  EXPECT_EQ(empty.status, 200);
  EXPECT_FALSE(empty.fileBody);
  EXPECT_FALSE(empty.source);
  EXPECT_EQ(empty.body, "");
}

TEST_F(FileServe, StoredFileTypeAndDownloadName) {
  struct Case {
    std::string file, name, type, disposition;
  } cases[] = {
      {"a.pdf", "Guide.pdf", "application/pdf", "inline; filename=\"Guide.pdf\""},
      {"a.PNG", "p.png", "image/png", "inline; filename=\"p.png\""},
      {"a.jpeg", "p.jpeg", "image/jpeg", "inline; filename=\"p.jpeg\""},
      {"a.txt", "say \"hi\"\r\n.txt", "text/plain; charset=utf-8", "inline; filename=\"say hi.txt\""},
      {"a.html", "page.html", "application/octet-stream", "attachment; filename=\"page.html\""},
      {"noext", "noext", "application/octet-stream", "attachment; filename=\"noext\""},
  };
  for (const auto& c : cases) {
    const std::string file = dir + "/" + c.file;
    std::ofstream(file) << "<";
    http::Request req;
    http::Response res;
    serveStoredFile(req, res, openForReading(file), c.file, c.name);
    EXPECT_EQ(res.status, 200) << c.file;
    EXPECT_EQ(res.get("Content-Type"), c.type) << c.file;
    EXPECT_EQ(res.get("Content-Disposition"), c.disposition) << c.file;
    EXPECT_EQ(res.get("X-Content-Type-Options"), "nosniff") << c.file;
    EXPECT_EQ(body(res), "<") << c.file;
  }
  // The type comes from the file's own name, never from a dot in its folder.
  fs::create_directory(dir + "/x.pdf");
  std::ofstream(dir + "/x.pdf/plain") << "<";
  EXPECT_EQ(inlineType(dir + "/x.pdf/plain"), nullptr);
}

TEST(HttpDates, WrittenInOneFormReadInThree) {
  EXPECT_EQ(httpDate(1700000000), "Tue, 14 Nov 2023 22:13:20 GMT");
  for (const char* text : {"Tue, 14 Nov 2023 22:13:20 GMT", "Tuesday, 14-Nov-23 22:13:20 GMT", "Tue Nov 14 22:13:20 2023"})
    EXPECT_EQ(parseHTTPDate(text), std::optional<time_t>(1700000000)) << text;
  for (const char* text : {"", "not a date", "Tue, 14 Nov 2023 22:13:20 GMT trailing", "2023-11-14T22:13:20Z"})
    EXPECT_FALSE(parseHTTPDate(text).has_value()) << text;
}
