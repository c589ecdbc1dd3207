// The real program: banner, instance file, hand-off, ports, quit, watchdog.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <regex>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "loopback.h"
#include "proc_util.h"

using namespace std::chrono_literals;
using proc::Banner;
using proc::Child;
using proc::Sandbox;

namespace {

Child startVantiro(const Sandbox& sb, std::vector<std::string> args = {"--no-browser", "--port", "0"}) {
  args.insert(args.begin(), VANTIRO_BIN);
  return proc::start(args, sb.env());
}

Banner waitBanner(Child& c) { return proc::parseBanner(c.readLine(10s)); }

std::string instanceURL(const Sandbox& sb) {
  auto j = nlohmann::json::parse(proc::readFile(sb.instancePath()), nullptr, false);
  if (!j.is_object() || !j.contains("URL")) return "";
  return j["URL"].get<std::string>();
}

void writeInstance(const Sandbox& sb, const std::string& text) {
  std::string dir = sb.dataDir();
  system(("mkdir -p '" + dir + "'").c_str());
  std::ofstream(sb.instancePath(), std::ios::trunc) << text;
}

// A listener that accepts connections and never answers.
struct SilentListener {
  int fd = -1;
  int port = 0;
  SilentListener() { fd = loopbackListener(port); }
  ~SilentListener() { close(fd); }
};

}  // namespace

TEST(Startup, BannerAndInstanceFileAgree) {
  Sandbox sb;
  Child c = startVantiro(sb);
  Banner b = waitBanner(c);
  ASSERT_TRUE(b.ok) << c.out;
  EXPECT_TRUE(std::regex_match(b.token, std::regex("[0-9a-f]{32}")));
  EXPECT_EQ(instanceURL(sb), b.url);
  EXPECT_EQ(proc::readFile(sb.instancePath()), "{\"URL\":\"" + b.url + "\"}");
  struct stat st {};
  ASSERT_EQ(stat(sb.instancePath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(sb.browserCalls().empty());  // --no-browser

  // Another run has another token.
  Sandbox sb2;
  Child c2 = startVantiro(sb2);
  Banner b2 = waitBanner(c2);
  ASSERT_TRUE(b2.ok);
  EXPECT_NE(b.token, b2.token);
}

TEST(Startup, OpensBrowserOnItsPage) {
  Sandbox sb;
  Child c = startVantiro(sb, {"--port=0"});
  Banner b = waitBanner(c);
  ASSERT_TRUE(b.ok);
  for (int i = 0; i < 500 && sb.browserCalls().empty(); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(sb.browserCalls(), std::vector<std::string>{b.url});
}

TEST(Startup, SecondStartHandsOff) {
  for (bool noBrowser : {false, true}) {
    Sandbox sb;
    Child first = startVantiro(sb);
    Banner b = waitBanner(first);
    ASSERT_TRUE(b.ok);
    std::vector<std::string> args = {"--port", "0"};
    if (noBrowser) args.push_back("--no-browser");
    Child second = startVantiro(sb, args);
    ASSERT_TRUE(second.wait(5s));
    EXPECT_EQ(second.status, 0);
    EXPECT_EQ(second.out, "");
    EXPECT_EQ(second.err, "");
    for (int i = 0; i < 500 && sb.browserCalls().empty(); ++i) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(sb.browserCalls(), std::vector<std::string>{b.url}) << "no-browser=" << noBrowser;
    EXPECT_EQ(instanceURL(sb), b.url);
  }
}

TEST(Startup, UnusableInstanceFilesAreReplaced) {
  SilentListener silent;
  httplib::Server sick;
  sick.Get("/hello", [](const httplib::Request&, httplib::Response& res) {
    res.status = 503;
    res.set_content("ok", "text/plain");
  });
  int sickPort = sick.bind_to_any_port("127.0.0.1");
  std::thread t([&] { sick.listen_after_bind(); });
  while (!sick.is_running()) std::this_thread::sleep_for(5ms);

  struct Case {
    std::string name, text;
    std::chrono::milliseconds within;
  } cases[] = {
      {"stale", R"({"URL":"http://127.0.0.1:1/#00000000000000000000000000000000"})", 3000ms},
      {"non-200", "{\"url\":\"http://127.0.0.1:" + std::to_string(sickPort) + "/#x\"}", 3000ms},
      {"silent", "{\"URL\":\"http://127.0.0.1:" + std::to_string(silent.port) + "/#x\"}", 3000ms},
      {"not loopback", R"({"URL":"http://198.18.0.1:47615/#x"})", 3000ms},
      {"wrong type", R"({"URL":["http://127.0.0.1:1/"]})", 3000ms},
      {"garbage", "\x01\x02 not json", 3000ms},
      {"huge", "{\"URL\":\"" + std::string(5 << 20, 'a') + "\"}", 3000ms},
  };
  for (const auto& c : cases) {
    Sandbox sb;
    writeInstance(sb, c.text);
    auto t0 = std::chrono::steady_clock::now();
    Child v = startVantiro(sb);
    Banner b = proc::parseBanner(v.readLine(c.within));
    EXPECT_TRUE(b.ok) << c.name << ": " << v.out;
    if (c.name == "silent") {
      EXPECT_GE(std::chrono::steady_clock::now() - t0, 900ms) << "the probe waits its second";
    }
    EXPECT_EQ(instanceURL(sb), b.url) << c.name;
    EXPECT_TRUE(sb.browserCalls().empty()) << c.name;
  }
  sick.stop();
  t.join();
}

TEST(Startup, PortChoice) {
  // The preferred port when free.
  {
    Sandbox sb;
    Child c = startVantiro(sb, {"--no-browser", "-port", "47615"});
    Banner b = waitBanner(c);
    EXPECT_EQ(b.port, 47615);
  }
  // Taken, out of range or negative: a free port instead, no message.
  SilentListener taken;
  for (std::string p : {std::to_string(taken.port), std::string("70000"), std::string("-1"), std::string("0")}) {
    Sandbox sb;
    Child c = startVantiro(sb, {"--no-browser", "-port=" + p});
    Banner b = waitBanner(c);
    EXPECT_TRUE(b.ok) << p;
    EXPECT_NE(b.port, taken.port) << p;
    EXPECT_EQ(c.err, "") << p;
  }
}

TEST(Startup, BadOptionsAndHelp) {
  Sandbox sb;
  struct Case {
    std::vector<std::string> args;
    int status;
  } cases[] = {{{"-bogus"}, 2}, {{"-port", "x"}, 2}, {{"-port"}, 2}, {{"-h"}, 0}, {{"--help"}, 0}};
  for (const auto& c : cases) {
    Child v = startVantiro(sb, c.args);
    ASSERT_TRUE(v.wait(5s));
    EXPECT_EQ(v.status, c.status) << c.args[0];
    EXPECT_EQ(v.out, "");
    EXPECT_NE(v.err.find("preferred local port (default 47615)"), std::string::npos) << v.err;
    EXPECT_FALSE(proc::fileExists(sb.instancePath()));
  }
}

TEST(Startup, QuitRemovesInstanceFileAndNextStartIsFresh) {
  Sandbox sb;
  Child c = startVantiro(sb);
  Banner b = waitBanner(c);
  ASSERT_TRUE(b.ok);
  auto t0 = std::chrono::steady_clock::now();
  auto r = proc::request(b.port, "POST", "/api/quit", {b.host(), b.tok()});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "{\"ok\":true}\n");
  ASSERT_TRUE(c.wait(3s));
  auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(c.status, 0);
  EXPECT_GE(took, 250ms);
  EXPECT_FALSE(proc::fileExists(sb.instancePath()));

  Child next = startVantiro(sb);
  Banner nb = waitBanner(next);
  ASSERT_TRUE(nb.ok);
  EXPECT_NE(nb.token, b.token);
}

TEST(Startup, ServingStopsWhenKilledLeavesInstanceFile) {
  Sandbox sb;
  Child c = startVantiro(sb);
  ASSERT_TRUE(waitBanner(c).ok);
  c.kill(SIGTERM);
  ASSERT_TRUE(c.wait(3s));
  EXPECT_EQ(c.status, 128 + SIGTERM);
  EXPECT_TRUE(proc::fileExists(sb.instancePath()));
}

// Slow: the idle watchdog ends an unwatched process after 90 to 95 seconds.
TEST(Startup, WatchdogEndsIdleProcess) {
  Sandbox sb;
  auto t0 = std::chrono::steady_clock::now();
  Child c = startVantiro(sb);
  ASSERT_TRUE(waitBanner(c).ok);
  EXPECT_FALSE(c.wait(88s));
  ASSERT_TRUE(c.wait(10s));
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
  EXPECT_EQ(c.status, 0);
  EXPECT_GE(took.count(), 90000);
  EXPECT_LE(took.count(), 96000);
  EXPECT_FALSE(proc::fileExists(sb.instancePath()));
}

// Keep-alives (ping, GET and HEAD of the state) push the watchdog's deadline back.
TEST(Startup, KeepAlivesHoldOffWatchdog) {
  Sandbox sb;
  Child c = startVantiro(sb);
  Banner b = waitBanner(c);
  ASSERT_TRUE(b.ok);
  std::vector<std::string> h = {b.host(), b.tok()};
  const char* calls[][2] = {{"POST", "/api/ping"}, {"HEAD", "/api/state"}, {"GET", "/api/state"}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(c.wait(40s));
    EXPECT_EQ(proc::request(b.port, calls[i][0], calls[i][1], h).status, 200);
  }
  // 120 s after start, and still alive.
  EXPECT_FALSE(c.ended);
}
