// The real program: banner, instance file, hand-off, ports, quit, watchdog.
#include <arpa/inet.h>
#include <atomic>
#include <gtest/gtest.h>
#include <httplib.h>
#include <regex>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "app/instance.h"
#include "loopback.h"
#include "proc_util.h"
#include "served.h"

using namespace std::chrono_literals;
using proc::Banner;
using proc::Child;
using proc::Sandbox;

namespace {

Child startVantiro(const Sandbox& sb, std::vector<std::string> args = {"--no-browser", "--port", "0"}) {
  args.insert(args.begin(), VANTIRO_BIN);
  return proc::start(args, sb.env());
}

Banner waitBanner(Child& c) { return proc::parseBanner(c.readLine(30s)); }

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
  // Under Wine the file's Unix mode is Wine's, not the program's: who may
  // read it is the file's ACL there, which Wine does not keep.
  if (!proc::wine().on()) {
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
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
    ASSERT_TRUE(second.wait(30s));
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
  ServedOnLoopback sick;
  sick.server.Get("/hello", [](const httplib::Request&, httplib::Response& res) {
    res.status = 503;
    res.set_content("ok", "text/plain");
  });
  ASSERT_TRUE(sick.start());
  const int sickPort = sick.port;

  const std::string zeros(32, '0');  // a token of the right form
  struct Case {
    std::string name, text;
    std::chrono::milliseconds within;
  } cases[] = {
      {"stale", R"({"URL":"http://127.0.0.1:1/#00000000000000000000000000000000"})", 3000ms},
      {"non-200", "{\"url\":\"http://127.0.0.1:" + std::to_string(sickPort) + "/#" + zeros + "\"}", 3000ms},
      {"silent", "{\"URL\":\"http://127.0.0.1:" + std::to_string(silent.port) + "/#" + zeros + "\"}", 3000ms},
      {"no token to prove", "{\"URL\":\"http://127.0.0.1:" + std::to_string(silent.port) + "/#x\"}", 3000ms},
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
}

// After a crash another program may listen on the old port. Only an answer
// that proves the token of the stored address counts as a running instance;
// anything else starts a new one, and the browser never goes to the stranger.
TEST(Startup, HandOffNeedsProofOfTheToken) {
  const std::string oldToken = "0123456789abcdef0123456789abcdef";
  std::atomic<int> mode{0};
  ServedOnLoopback stranger;
  stranger.server.Get("/hello", [&](const httplib::Request& req, httplib::Response& res) {
    std::string c = req.get_param_value("c");
    res.status = 200;
    switch (mode.load()) {
      case 0: res.set_content("ok", "text/plain"); break;
      case 1: res.set_content(c, "text/plain"); break;
      default: res.set_content(helloProof(oldToken, c), "text/plain");
    }
  });
  ASSERT_TRUE(stranger.start());
  const std::string storedURL = "http://127.0.0.1:" + std::to_string(stranger.port) + "/#" + oldToken;

  struct Case {
    std::string name;
    int mode;
    bool handsOff;
  } cases[] = {
      {"answers ok to anything", 0, false},
      {"echoes the challenge", 1, false},
      {"proves the token (the real instance's answer)", 2, true},
  };
  for (const auto& c : cases) {
    mode = c.mode;
    Sandbox sb;
    writeInstance(sb, "{\"URL\":\"" + storedURL + "\"}");
    Child v = startVantiro(sb, {"--port", "0"});
    if (c.handsOff) {
      ASSERT_TRUE(v.wait(30s)) << c.name;
      EXPECT_EQ(v.status, 0);
      EXPECT_EQ(v.out, "");
      for (int i = 0; i < 500 && sb.browserCalls().empty(); ++i) std::this_thread::sleep_for(20ms);
      EXPECT_EQ(sb.browserCalls(), std::vector<std::string>{storedURL}) << c.name;
      continue;
    }
    Banner b = waitBanner(v);
    EXPECT_TRUE(b.ok) << c.name << ": handed off to it";
    if (!b.ok) continue;
    EXPECT_NE(b.token, oldToken);
    EXPECT_EQ(instanceURL(sb), b.url) << c.name;
    for (int i = 0; i < 500 && sb.browserCalls().empty(); ++i) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(sb.browserCalls(), std::vector<std::string>{b.url}) << c.name;
  }
}

// Two instances can run side by side (the first did not answer in time, or
// its file was lost). When the first quits, the second's file stays, and the
// next start hands off to the second.
TEST(Startup, QuitLeavesTheFileOfALaterInstance) {
  Sandbox sb;
  Child first = startVantiro(sb);
  Banner b1 = waitBanner(first);
  ASSERT_TRUE(b1.ok);
  writeInstance(sb, R"({"URL":"http://127.0.0.1:1/#00000000000000000000000000000000"})");
  Child second = startVantiro(sb);
  Banner b2 = waitBanner(second);
  ASSERT_TRUE(b2.ok);
  ASSERT_EQ(instanceURL(sb), b2.url);

  EXPECT_EQ(proc::request(b1.port, "POST", "/api/quit", {b1.host(), b1.tok()}).status, 200);
  ASSERT_TRUE(first.wait(30s));
  EXPECT_EQ(first.status, 0);
  EXPECT_EQ(instanceURL(sb), b2.url);

  Child third = startVantiro(sb);
  ASSERT_TRUE(third.wait(30s));
  EXPECT_EQ(third.status, 0);
  EXPECT_EQ(third.out, "");
  for (int i = 0; i < 500 && sb.browserCalls().empty(); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(sb.browserCalls(), std::vector<std::string>{b2.url});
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

// Help asked for is the program's output (it can be paged or piped); the
// list after a wrong option is a complaint, on standard error.
TEST(Startup, BadOptionsAndHelp) {
  Sandbox sb;
  struct Case {
    std::vector<std::string> args;
    int status;
  } cases[] = {{{"-bogus"}, 2}, {{"-port", "x"}, 2}, {{"-port"}, 2}, {{"-deep"}, 2},
               {{"-h"}, 0}, {{"--help"}, 0}, {{"-list", "-help"}, 0}};
  for (const auto& c : cases) {
    Child v = startVantiro(sb, c.args);
    ASSERT_TRUE(v.wait(5s));
    EXPECT_EQ(v.status, c.status) << c.args[0];
    const std::string& list = c.status == 0 ? v.out : v.err;
    const std::string& silent = c.status == 0 ? v.err : v.out;
    EXPECT_EQ(list.rfind("usage: vantiro [options]\n", 0) == 0, c.status == 0) << list;
    EXPECT_NE(list.find("preferred local port (default 47615)"), std::string::npos) << c.args[0] << ": " << list;
    EXPECT_EQ(silent, "") << c.args[0];
    EXPECT_FALSE(proc::fileExists(sb.instancePath()));
  }
}

// The one-shot listing's output is the same bytes on every system: JSON
// ending in "\n", the CSV export (a byte-order mark first, for spreadsheet
// programs) with its own "\r\n" line ends, which a C runtime's text mode
// would make "\r\r\n". Nothing is found here: the sandbox has loopback alone.
TEST(Startup, ListingOutputIsExactBytes) {
  Sandbox sb;
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"-list"}, "[]\n"},
      {{"-list", "-csv"}, "\xEF\xBB\xBF" "Name,IP,MAC,Host,Type,Maker,Model,Found by,Open ports,Web page,Manuals,"
                               "First seen,Gone since\r\n"},
  };
  for (const auto& c : cases) {
    Child v = startVantiro(sb, c.args);
    ASSERT_TRUE(v.wait(60s)) << c.args.back();
    EXPECT_EQ(v.status, 0) << c.args.back() << ": " << v.err;
    EXPECT_EQ(v.out, c.out) << c.args.back();
    EXPECT_EQ(v.err.find('\r'), std::string::npos) << c.args.back() << ": " << v.err;
  }
}

// Letters beyond ASCII in the data folder's path (the user's own folder):
// the instance file lands there, a second start finds the running copy
// through it, and quit removes it.
TEST(Startup, DataFolderPathWithLettersBeyondAscii) {
  Sandbox sb("Zoë Ørsted-Łódź");
  ASSERT_NE(sb.dataDir().find("Zoë Ørsted-Łódź"), std::string::npos);
  Child c = startVantiro(sb);
  Banner b = waitBanner(c);
  ASSERT_TRUE(b.ok) << c.out << c.err << (c.wait(5s) ? "status " + std::to_string(c.status) : "running");
  EXPECT_EQ(instanceURL(sb), b.url);
  Child second = startVantiro(sb);
  ASSERT_TRUE(second.wait(30s));
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(second.out, "");
  EXPECT_EQ(second.err, "");
  auto r = proc::request(b.port, "POST", "/api/quit", {b.host(), b.tok()});
  EXPECT_EQ(r.status, 200);
  ASSERT_TRUE(c.wait(30s));
  EXPECT_FALSE(proc::fileExists(sb.instancePath()));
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
  ASSERT_TRUE(c.wait(30s));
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
  ASSERT_TRUE(c.wait(30s));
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

// The idle limit is a span of real time: the wall clock stepping two minutes
// ahead (a time correction, a wake from sleep) does not end a process whose
// page has just called in. The step is made inside the program only, by a
// preloaded stand-in for clock_gettime.
TEST(Startup, WatchdogIgnoresWallClockSteps) {
  std::vector<std::string> stepped = {"LD_PRELOAD=" CLOCKSTEP_LIB, "CLOCKSTEP_AFTER_MS=1000", "CLOCKSTEP_SECONDS=120",
                                      "ASAN_OPTIONS=verify_asan_link_order=0"};
  // The stand-in works: date, stepped from the start, reads two minutes ahead.
  {
    std::vector<std::string> env = stepped;
    env[1] = "CLOCKSTEP_AFTER_MS=0";
    Child date = proc::start({"/bin/date", "+%s"}, env);
    ASSERT_TRUE(date.wait(5s));
    EXPECT_NEAR(std::atoll(date.out.c_str()) - static_cast<long long>(time(nullptr)), 120, 2);
  }
  Sandbox sb;
  std::vector<std::string> env = sb.env();
  env.insert(env.end(), stepped.begin(), stepped.end());
  Child c = proc::start({VANTIRO_BIN, "--no-browser", "--port", "0"}, env);
  Banner b = waitBanner(c);
  ASSERT_TRUE(b.ok) << c.err;
  EXPECT_EQ(proc::request(b.port, "POST", "/api/ping", {b.host(), b.tok()}).status, 200);
  // Two watchdog ticks after the step.
  EXPECT_FALSE(c.wait(11s)) << "ended with status " << c.status;
  EXPECT_EQ(proc::request(b.port, "POST", "/api/ping", {b.host(), b.tok()}).status, 200);
  EXPECT_TRUE(proc::fileExists(sb.instancePath()));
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

// Every local user can read every process's arguments, so the token never
// goes on a command line: the opener gets the file: address of a page of
// this user's own (600) that sends the browser on to the address with the
// token, at start-up and at the hand-off. The page goes when the run ends.
TEST(Startup, NoProcessArgumentHoldsTheToken) {
  Sandbox sb;
  // A recorder that first takes down every process's arguments while it runs.
  const std::string seen = sb.home + "/arguments-seen";
  std::ofstream(sb.recorder, std::ios::trunc)
      << "#!/bin/sh\ncat /proc/[0-9]*/cmdline >> '" << seen << "' 2>/dev/null\nprintf '%s\\n' \"$1\" >> '" << sb.recordFile << "'\n";
  Child first = startVantiro(sb, {"--port", "0"});
  Banner b = waitBanner(first);
  ASSERT_TRUE(b.ok);
  Child second = startVantiro(sb, {"--port", "0"});
  ASSERT_TRUE(second.wait(5s));
  EXPECT_EQ(second.status, 0);
  for (int i = 0; i < 500 && sb.openerArguments().size() < 2; ++i) std::this_thread::sleep_for(20ms);

  const std::vector<std::string> given = sb.openerArguments();
  ASSERT_EQ(given.size(), 2u);
  const std::string page = sb.dataDir() + "/open.html";
  for (const std::string& arg : given) {
    EXPECT_EQ(arg.find(b.token), std::string::npos) << arg;
    EXPECT_EQ(arg, "file://" + sb.home + "/.config/Tarnwick%20Scanner/open.html");
  }
  EXPECT_EQ(sb.browserCalls(), (std::vector<std::string>{b.url, b.url}));  // both reach the page with the token
  const std::string arguments = proc::readFile(seen);
  EXPECT_NE(arguments.find(sb.recorder), std::string::npos);  // the recorder did see the process list
  EXPECT_EQ(arguments.find(b.token), std::string::npos);
  struct stat st {};
  ASSERT_EQ(lstat(page.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_uid, geteuid());

  EXPECT_EQ(proc::request(b.port, "POST", "/api/quit", {b.host(), b.tok()}).status, 200);
  ASSERT_TRUE(first.wait(3s));
  EXPECT_FALSE(proc::fileExists(page));
}
