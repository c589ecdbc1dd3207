#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

#include "http/routes.h"
#include "instance.h"
#include "options.h"

TEST(Options, Parsing) {
  struct Case {
    std::vector<std::string> args;
    bool exit;
    int code;
    long long port;
    bool noBrowser;
  } cases[] = {
      {{}, false, 0, 47615, false},
      {{"-port", "8080"}, false, 0, 8080, false},
      {{"--port=8081"}, false, 0, 8081, false},
      {{"-port=0"}, false, 0, 0, false},
      {{"--port", "-5"}, false, 0, -5, false},
      {{"-port", "70000"}, false, 0, 70000, false},
      {{"-no-browser"}, false, 0, 47615, true},
      {{"--no-browser=false"}, false, 0, 47615, false},
      {{"--no-browser=true", "--port", "9"}, false, 0, 9, true},
      {{"extra", "-port", "9"}, false, 0, 47615, false},           // stops at the first non-option
      {{"-no-browser", "x", "-bogus"}, false, 0, 47615, true},
      {{"--", "-bogus"}, false, 0, 47615, false},
      {{"-", "-bogus"}, false, 0, 47615, false},
      {{"-h"}, true, 0, 0, false},
      {{"--help"}, true, 0, 0, false},
      {{"-bogus"}, true, 2, 0, false},
      {{"-port"}, true, 2, 0, false},
      {{"-port", "abc"}, true, 2, 0, false},
      {{"-port", "99999999999999999999999"}, true, 2, 0, false},
      {{"-port="}, true, 2, 0, false},
      {{"-no-browser=maybe"}, true, 2, 0, false},
      {{"---port=1"}, true, 2, 0, false},
      {{"-=1"}, true, 2, 0, false},
  };
  for (const auto& c : cases) {
    std::string label;
    for (const auto& a : c.args) label += a + " ";
    OptionsResult r = parseOptions(c.args);
    EXPECT_EQ(r.exit, c.exit) << label;
    if (c.exit) {
      EXPECT_EQ(r.exitCode, c.code) << label;
      EXPECT_NE(r.message.find("preferred local port (default 47615)"), std::string::npos) << label;
      EXPECT_NE(r.message.find("do not open the browser"), std::string::npos) << label;
    } else {
      EXPECT_EQ(r.options.port, c.port) << label;
      EXPECT_EQ(r.options.noBrowser, c.noBrowser) << label;
    }
  }
}

TEST(Guard, HostOK) {
  struct Case {
    std::string host;
    bool ok;
  } cases[] = {
      {"127.0.0.1:47615", true}, {"localhost:1", true},      {"localhost:65535", true},
      {"LOCALHOST:47615", false}, {"127.0.0.1", false},       {"localhost", false},
      {"[::1]:47615", false},    {"example.com:47615", false}, {"127.0.0.2:47615", false},
      {"", false},               {":47615", false},           {"127.0.0.1:", false},
      {"127.0.0.1:abc", false},  {"127.0.0.1:80:80", false},  {" 127.0.0.1:80", false},
      {"[127.0.0.1]:80", true},  {"[localhost:80", false},    {"localhost.:80", false},
  };
  for (const auto& c : cases) {
    httplib::Request req;
    req.set_header("Host", c.host);
    req.target = "/api/state";
    EXPECT_EQ(hostOK(req), c.ok) << c.host;
  }
  // The host of an absolute request address counts over the header.
  httplib::Request abs;
  abs.set_header("Host", "evil.example:80");
  abs.target = "http://127.0.0.1:47615/api/state";
  EXPECT_TRUE(hostOK(abs));
  abs.target = "http://evil.example:80/api/state";
  abs.headers.clear();
  abs.set_header("Host", "127.0.0.1:47615");
  EXPECT_FALSE(hostOK(abs));
}

TEST(Instance, ReadAcceptsAnyCaseAndRejectsOddFiles) {
  auto dir = std::filesystem::temp_directory_path() / ("inst-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  auto path = (dir / "instance.json").string();
  struct Case {
    std::string text;
    std::string want;
  } cases[] = {
      {R"({"URL":"http://127.0.0.1:1/#t"})", "http://127.0.0.1:1/#t"},
      {R"({"url":"http://127.0.0.1:2/#t"})", "http://127.0.0.1:2/#t"},
      {R"({"Url":"x","other":5})", "x"},
      {R"({"url":"lower","URL":"exact"})", "exact"},
      {R"({"URL":5})", ""},
      {R"({"URL":null})", ""},
      {R"(["http://127.0.0.1:1/"])", ""},
      {R"({"URL":"http://127.0.0.1:1/")", ""},
      {"", ""},
      {"\xff\xfe", ""},
      {"{\"URL\":\"" + std::string(70000, 'a') + "\"}", ""},
  };
  for (const auto& c : cases) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.text;
    EXPECT_EQ(readInstanceURL(path), c.want) << c.text.substr(0, 60);
  }
  EXPECT_EQ(readInstanceURL((dir / "missing.json").string()), "");

  // Written whole, mode 600, the folder created.
  auto sub = dir / "a" / "Tarnwick Scanner";
  auto file = (sub / "instance.json").string();
  ASSERT_TRUE(writeInstanceFile(sub.string(), file, "http://127.0.0.1:5/#abc"));
  std::ifstream in(file);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, R"({"URL":"http://127.0.0.1:5/#abc"})");
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::filesystem::remove_all(dir);
}

TEST(Instance, HandOffOnlyTalksToLoopbackPages) {
  struct Case {
    std::string url;
    bool ok;
  } cases[] = {
      {"http://127.0.0.1:47615/#abc", true},  {"http://localhost:1/", true},
      {"https://127.0.0.1:47615/", false},    {"http://10.0.0.1:47615/", false},
      {"http://127.0.0.1.evil.example:80/", false}, {"http://127.0.0.1@evil.example:80/", false},
      {"http://127.0.0.1:/", false},          {"http://127.0.0.1:123456/", false},
      {"http://127.0.0.1:80", false},         {"file:///etc/passwd", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isLocalPageURL(c.url), c.ok) << c.url;
}
