// The real program's loopback service: guard, routing, answers.
#include <dirent.h>
#include <gtest/gtest.h>
#include <cctype>
#include <sstream>
#include <thread>

#include "proc_util.h"

using namespace std::chrono_literals;

using proc::Running;

TEST(Service, GuardTable) {
  Running r;
  ASSERT_TRUE(r.b.ok);
  std::string t = r.b.token;
  std::string wrongCase = t;
  for (auto& ch : wrongCase)
    if (ch >= 'a' && ch <= 'f') {
      ch = static_cast<char>(ch - 32);
      break;
    }
  std::string oneOff = t;
  oneOff.back() = oneOff.back() == '0' ? '1' : '0';
  struct Case {
    std::vector<std::string> headers;
    int status;
  } cases[] = {
      {{"Host: 127.0.0.1:47615", "X-Token: " + t}, 200},
      {{"Host: localhost:1", "x-token: " + t}, 200},
      {{"Host: 127.0.0.1:47615", "X-Token: " + t, "X-Token: nope"}, 200},
      {{"Host: 127.0.0.1:47615", "X-Token: nope", "X-Token: " + t}, 403},
      {{"Host: LOCALHOST:47615", "X-Token: " + t}, 403},
      {{"Host: 127.0.0.1", "X-Token: " + t}, 403},
      {{"Host: [::1]:47615", "X-Token: " + t}, 403},
      {{"Host: evil.example:47615", "X-Token: " + t}, 403},
      {{"Host: 127.0.0.1:47615"}, 403},
      {{"Host: 127.0.0.1:47615", "X-Token: "}, 403},
      {{"Host: 127.0.0.1:47615", "X-Token: " + wrongCase}, 403},
      {{"Host: 127.0.0.1:47615", "X-Token: " + oneOff}, 403},
      {{"Host: 127.0.0.1:47615", "X-Token: " + t + "0"}, 403},
      {{"X-Token: " + t}, 403},
  };
  for (const auto& c : cases) {
    auto rep = proc::request(r.b.port, "POST", "/api/ping", c.headers);
    std::string label;
    for (const auto& h : c.headers) label += h + " | ";
    EXPECT_EQ(rep.status, c.status) << label;
    if (c.status == 403) {
      EXPECT_EQ(rep.body, "forbidden\n") << label;
      EXPECT_EQ(rep.header("Content-Type"), "text/plain; charset=utf-8");
      EXPECT_EQ(rep.header("X-Content-Type-Options"), "nosniff");
    } else {
      EXPECT_EQ(rep.body, "{\"ok\":true}\n") << label;
    }
  }
  // Absolute request address: its host counts.
  EXPECT_EQ(proc::request(r.b.port, "POST", "http://evil.example:80/api/ping", {r.b.host(), r.b.tok()}).status, 403);
  EXPECT_EQ(proc::request(r.b.port, "POST", "http://127.0.0.1:80/api/ping", {"Host: evil.example:1", r.b.tok()}).status,
            200);
}

TEST(Service, RoutingAnswers) {
  Running r;
  ASSERT_TRUE(r.b.ok);
  struct Case {
    std::string method, path;
    bool guard;
    int status;
    std::string body, allow;
  } cases[] = {
      {"GET", "/index.html", false, 404, "404 page not found\n", ""},
      {"GET", "/api/state/", true, 404, "404 page not found\n", ""},
      {"GET", "/api/state/x", true, 404, "404 page not found\n", ""},
      {"GET", "/hello/", false, 404, "404 page not found\n", ""},
      {"GET", "/nope", true, 404, "404 page not found\n", ""},
      {"POST", "/", false, 405, "Method Not Allowed\n", "GET, HEAD"},
      {"GET", "/api/ping", true, 405, "Method Not Allowed\n", "POST"},
      {"DELETE", "/api/state", true, 405, "Method Not Allowed\n", "GET, HEAD"},
      {"GET", "/hello", false, 200, "ok", ""},
      {"GET", "/hello?x=1", false, 200, "ok", ""},
  };
  for (const auto& c : cases) {
    std::vector<std::string> h = {"Host: example.com:1"};
    if (c.guard) h = {r.b.host(), r.b.tok()};
    auto rep = proc::request(r.b.port, c.method, c.path, h);
    EXPECT_EQ(rep.status, c.status) << c.method << " " << c.path;
    EXPECT_EQ(rep.body, c.body) << c.method << " " << c.path;
    EXPECT_EQ(rep.header("Allow"), c.allow) << c.method << " " << c.path;
  }
  auto hello = proc::request(r.b.port, "GET", "/hello", {});
  EXPECT_EQ(hello.header("Content-Type"), "text/plain; charset=utf-8");
}

TEST(Service, PageImagesAndState) {
  Running r;
  ASSERT_TRUE(r.b.ok);
  auto page = proc::request(r.b.port, "GET", "/", {"Host: anything"});
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(page.header("Cache-Control"), "no-store");
  EXPECT_EQ(page.header("Content-Security-Policy"),
            "default-src 'self'; style-src 'self' 'unsafe-inline'; script-src 'self' 'unsafe-inline'; img-src "
            "'self' data:; frame-ancestors 'none'");
  EXPECT_EQ(page.body.find("{{VERSION}}"), std::string::npos);
  EXPECT_NE(page.body.find("1.0.0"), std::string::npos);

  struct Img {
    std::string path;
    uint32_t w, h;
  } imgs[] = {{"/logo.png", 980, 131}, {"/favicon.png", 180, 180}};
  for (const auto& i : imgs) {
    auto rep = proc::request(r.b.port, "GET", i.path, {});
    EXPECT_EQ(rep.status, 200);
    EXPECT_EQ(rep.header("Content-Type"), "image/png");
    EXPECT_EQ(rep.header("Cache-Control"), "max-age=86400");
    ASSERT_GT(rep.body.size(), 26u);
    EXPECT_EQ(rep.body.substr(0, 8), "\x89PNG\r\n\x1a\n");
    auto be32 = [&](size_t at) {
      const auto* p = reinterpret_cast<const unsigned char*>(rep.body.data() + at);
      return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
    };
    EXPECT_EQ(be32(16), i.w) << i.path;
    EXPECT_EQ(be32(20), i.h) << i.path;
    EXPECT_EQ(static_cast<int>(rep.body[24]), 8) << "bit depth";
    EXPECT_EQ(static_cast<int>(rep.body[25]), 6) << "RGBA";
  }

  auto state = proc::request(r.b.port, "GET", "/api/state", {r.b.host(), r.b.tok()});
  EXPECT_EQ(state.status, 200);
  EXPECT_EQ(state.header("Content-Type"), "application/json");
  EXPECT_EQ(state.header("Cache-Control"), "no-store");
  EXPECT_NE(state.body.find("\"devices\":[]"), std::string::npos) << state.body;
  EXPECT_NE(state.body.find("\"version\":\"1.0.0\""), std::string::npos);
  EXPECT_EQ(state.body.back(), '\n');

  auto head = proc::request(r.b.port, "HEAD", "/api/state", {r.b.host(), r.b.tok()});
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
}

TEST(Service, OpenOnlyWebAddresses) {
  Running r;
  ASSERT_TRUE(r.b.ok);
  struct Case {
    std::string u;
    int status;
  } cases[] = {
      {"https%3A%2F%2F198.18.0.5%2F", 200}, {"http://198.18.0.6/x", 200}, {"HTTP://198.18.0.7/", 400},
      {"file:///etc/passwd", 400},          {"mailto:a@b", 400},           {"", 400},
      {"%20http://x/", 400},
  };
  std::vector<std::string> opened;
  for (const auto& c : cases) {
    std::string target = "/api/open" + (c.u.empty() ? std::string() : "?u=" + c.u);
    auto rep = proc::request(r.b.port, "POST", target, {r.b.host(), r.b.tok()});
    EXPECT_EQ(rep.status, c.status) << c.u;
    if (c.status == 400) {
      EXPECT_EQ(rep.body, "bad link\n");
    }
  }
  for (int i = 0; i < 500 && r.sb.browserCalls().size() < 2; ++i) std::this_thread::sleep_for(20ms);
  auto calls = r.sb.browserCalls();
  std::sort(calls.begin(), calls.end());
  EXPECT_EQ(calls, (std::vector<std::string>{"http://198.18.0.6/x", "https://198.18.0.5/"}));
  // No zombie left behind by the opener: children of any of its threads that
  // have ended are reaped (allowing a moment for the reaper to run).
  auto zombies = [&] {
    std::vector<std::string> found;
    DIR* d = opendir("/proc");
    if (!d) return found;
    while (dirent* e = readdir(d)) {
      if (!std::isdigit(static_cast<unsigned char>(e->d_name[0]))) continue;
      std::string st = proc::readFile(std::string("/proc/") + e->d_name + "/stat");
      size_t paren = st.rfind(')');
      if (paren == std::string::npos) continue;
      std::istringstream rest(st.substr(paren + 1));
      std::string state;
      long ppid = 0;
      rest >> state >> ppid;
      if (ppid == long(r.child.pid) && state == "Z") found.push_back(st);
    }
    closedir(d);
    return found;
  };
  for (int i = 0; i < 250 && !zombies().empty(); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(zombies(), std::vector<std::string>{});
}
