#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <fstream>
#include <httplib.h>
#include <sstream>
#include <thread>
#ifndef _WIN32
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "http/update.h"
#include "loopback.h"
#include "net/json.h"

namespace fs = std::filesystem;

TEST(Update, NewerComparesThreeNumberedPositions) {
  struct Case {
    const char* a;
    const char* b;
    bool newer;
  } cases[] = {
      {"1.0.1", "1.0.0", true},     {"v1.1", "1.0.0", true},    {"2", "1.0.0", true},
      {"10.0.0", "1.0.0", true},    {"10.0.0", "9.9.9", true},  {"1.0", "1.0.0", false},
      {"1.0.0.9", "1.0.0", false},  {"1.0.0-beta", "1.0.0", false}, {"2.0.0-rc1", "1.0.0", true},
      {"V2.0.0", "1.0.0", false},   {"1.0.0", "1.0.0", false},  {"0.9.9", "1.0.0", false},
      {"", "1.0.0", false},         {"-1.5", "0.0.0", false},   {"+2", "1.0.0", true},
      {"1..2", "1.0.1", true},      {"vv2", "1.0.0", false},    {"1.0.0", "v0.9", true},
      {"99999999999999999999", "1.0.0", false},   // beyond 64 bits: not a number, 0
      {"9223372036854775807", "1.0.0", true},     {"9223372036854775808", "1.0.0", false},
      {"-9223372036854775808", "0", false},       {"0.-9223372036854775808", "0.-9223372036854775807", false},
      {"0.-9223372036854775807", "0.-9223372036854775808", true},
  };
  for (const auto& c : cases) EXPECT_EQ(newer(c.a, c.b), c.newer) << c.a << " vs " << c.b;
}

TEST(Update, ReadsTheDocument) {
  struct Case {
    std::string body;
    bool readable;
    std::string version, notes;
  } cases[] = {
      {R"({"Version":"1.2.0","Notes":"Faster scans"})", true, "1.2.0", "Faster scans"},
      {R"({"version":"1.2.0","notes":"lower case"})", true, "1.2.0", "lower case"},
      {R"({"VERSION":"2","NoTeS":null,"Mac":"m","Windows":"w","Other":5})", true, "2", ""},
      {R"(  {"Version":"1.0.1"} trailing <html> garbage)", true, "1.0.1", ""},
      {R"({"Version":"1.0.1"}{"Version":"9"})", true, "1.0.1", ""},
      {R"({"Version":""})", false, "", ""},
      {R"({"Notes":"no version"})", false, "", ""},
      {R"({"Version":null})", false, "", ""},
      {R"({"Version":101})", false, "", ""},
      {R"({"Version":"1.0.1","Notes":5})", false, "", ""},
      {R"({"Version":"1.0.1","Mac":true})", false, "", ""},
      {R"({"Version":"1.0.1","windows":["x"]})", false, "", ""},
      {R"(["1.0.1"])", false, "", ""},
      {R"("1.0.1")", false, "", ""},
      {"null", false, "", ""},
      {"", false, "", ""},
      {"<html><body>Not found</body></html>", false, "", ""},
      {R"({"Version":"1.0.1")", false, "", ""},
  };
  for (const auto& c : cases) {
    auto info = parseUpdateInfo(c.body);
    ASSERT_EQ(info.has_value(), c.readable) << c.body;
    if (info) {
      EXPECT_EQ(info->version, c.version);
      EXPECT_EQ(info->notes, c.notes);
    }
  }
  // Deep nesting inside an ignored member is fine; unclosed nesting is not.
  std::string deep = R"({"Version":"3.0.0","x":)" + std::string(5000, '[') + std::string(5000, ']') + "}";
  ASSERT_TRUE(parseUpdateInfo(deep).has_value());
  EXPECT_FALSE(parseUpdateInfo(std::string(16000, '[')).has_value());
}

TEST(Update, OnlyTheFirst16384BytesAreRead) {
  auto doc = [](size_t total) {
    std::string head = R"({"Version":"1.0.1","Notes":")";
    std::string tail = R"("})";
    return head + std::string(total - head.size() - tail.size(), 'n') + tail;
  };
  EXPECT_TRUE(parseUpdateInfo(doc(16384)).has_value());
  EXPECT_TRUE(parseUpdateInfo(doc(16384) + std::string(100000, 'x')).has_value());
  EXPECT_FALSE(parseUpdateInfo(doc(16385)).has_value());
}

// The test build for Windows has no TLS server (curl uses the system's
// Schannel there, and there is no OpenSSL to build cpp-httplib's server on):
// the update check against an HTTPS site is tested on Linux.
#ifndef _WIN32
// A local HTTPS site with its own certificate authority.
class UpdateSite : public ::testing::Test {
 protected:
  static inline fs::path dir;
  static inline std::string caFile;
  std::unique_ptr<httplib::SSLServer> server;
  std::thread thread;
  int port = 0;
  std::atomic<int> hits{0};
  std::string lastTarget;
  std::mutex mu;

  static void SetUpTestSuite() {
    dir = fs::temp_directory_path() / ("update-test-" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::string d = dir.string();
    std::string cmd =
        "cd '" + d + "' && "
        "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.crt -days 2 -subj /CN=TestCA "
        "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign >/dev/null 2>&1 && "
        "openssl req -newkey rsa:2048 -nodes -keyout site.key -out site.csr -subj /CN=localhost >/dev/null 2>&1 && "
        "printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\\n' > ext.cnf && "
        "openssl x509 -req -in site.csr -CA ca.crt -CAkey ca.key -CAcreateserial -out site.crt -days 2 "
        "-extfile ext.cnf >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << "openssl could not make the test certificates";
    caFile = (dir / "ca.crt").string();
  }
  static void TearDownTestSuite() { fs::remove_all(dir); }

  void start(std::function<void(const httplib::Request&, httplib::Response&)> latest) {
    server = std::make_unique<httplib::SSLServer>((dir / "site.crt").c_str(), (dir / "site.key").c_str());
    ASSERT_TRUE(server->is_valid());
    server->Get("/apps/scanner/latest.json", [this, latest](const httplib::Request& req, httplib::Response& res) {
      ++hits;
      {
        std::lock_guard<std::mutex> l(mu);
        lastTarget = req.target;
      }
      latest(req, res);
    });
    server->Get("/hop/(\\d+)", [this](const httplib::Request& req, httplib::Response& res) {
      int n = std::stoi(req.matches[1]);
      res.status = 302;
      res.set_header("Location", n > 0 ? "/hop/" + std::to_string(n - 1) : "/apps/scanner/latest.json");
    });
    port = server->bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    thread = std::thread([this] { server->listen_after_bind(); });
    while (!server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  void TearDown() override {
    if (server) server->stop();
    if (thread.joinable()) thread.join();
  }
  std::string base() const { return "https://localhost:" + std::to_string(port); }
  std::string unreachable() const {
    return "Could not reach localhost:" + std::to_string(port) + ". Check this computer's internet connection.";
  }
};

const char* unreadable = "The update information could not be read.";

TEST_F(UpdateSite, NewerVersionAnswersAllFiveKeysInOrder) {
  start([](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"Version":"1.2.0","Notes":"Faster <scans> & more"})", "application/json");
  });
  Json a = checkUpdate(base(), caFile);
  EXPECT_EQ(encodeJSON(a),
            R"({"current":"1.0.0","latest":"1.2.0","newer":true,"notes":"Faster \u003cscans\u003e \u0026 more",)"
            R"("page":")" + base() + R"(/apps/scanner/"})");
  // The request carries a time stamp so that no cache answers it.
  std::lock_guard<std::mutex> l(mu);
  EXPECT_EQ(lastTarget.rfind("/apps/scanner/latest.json?t=", 0), 0u) << lastTarget;
  long long t = std::stoll(lastTarget.substr(lastTarget.find("t=") + 2));
  long long now = std::chrono::duration_cast<std::chrono::seconds>(
                      std::chrono::system_clock::now().time_since_epoch()).count();
  EXPECT_LE(std::llabs(now - t), 5);
}

TEST_F(UpdateSite, StatusCodeIsNotLookedAt) {
  std::atomic<int> mode{0};
  start([&mode](const httplib::Request&, httplib::Response& res) {
    if (mode == 0) {
      res.status = 500;
      res.set_content(R"({"version":"1.0.0","notes":"same"})", "application/json");
    } else {
      res.status = 404;
      res.set_content("<html><body>404 Not Found</body></html>", "text/html");
    }
  });
  Json a = checkUpdate(base(), caFile);
  EXPECT_EQ(a.value("newer", true), false);
  EXPECT_EQ(a.value("latest", ""), "1.0.0");
  EXPECT_EQ(a.value("notes", ""), "same");
  mode = 1;
  EXPECT_EQ(encodeJSON(checkUpdate(base(), caFile)), std::string(R"({"error":")") + unreadable + "\"}");
}

TEST_F(UpdateSite, HugeAndWrongDocumentsAreUnreadable) {
  std::atomic<int> mode{0};
  start([&mode](const httplib::Request&, httplib::Response& res) {
    if (mode == 0)
      res.set_content(R"({"Version":"2.0.0","Notes":")" + std::string(4 << 20, 'x') + "\"}", "application/json");
    else
      res.set_content(R"({"Version":2})", "application/json");
  });
  EXPECT_EQ(checkUpdate(base(), caFile).value("error", ""), unreadable);
  mode = 1;
  EXPECT_EQ(checkUpdate(base(), caFile).value("error", ""), unreadable);
}

TEST_F(UpdateSite, FollowsUpToTenRedirects) {
  // The document's address first sends the client through a chain of hops.
  std::atomic<int> redirects{10};
  start([&redirects](const httplib::Request& req, httplib::Response& res) {
    if (req.has_param("t") && redirects > 0) {
      res.status = 302;
      res.set_header("Location", "/hop/" + std::to_string(redirects - 2));
      return;
    }
    res.set_content(R"({"Version":"1.0.1"})", "application/json");
  });
  // 1 redirect to /hop/8, then 8..0 (9 more): 10 in all, then the document.
  Json a = checkUpdate(base(), caFile);
  EXPECT_EQ(a.value("latest", ""), "1.0.1") << encodeJSON(a);
  redirects = 11;  // one too many: the last redirect answer is the result
  EXPECT_EQ(checkUpdate(base(), caFile).value("error", ""), unreadable);
}

TEST_F(UpdateSite, UntrustedCertificateOrNoServerCannotBeReached) {
  start([](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"Version":"1.0.1"})", "application/json");
  });
  // The system store does not know the test authority.
  EXPECT_EQ(checkUpdate(base(), "").value("error", ""), unreachable());
  int p = port;
  server->stop();
  thread.join();
  server.reset();
  port = p;
  EXPECT_EQ(checkUpdate(base(), caFile).value("error", ""), unreachable());
}

TEST_F(UpdateSite, SilentServerTimesOut) {
  // A listener that never accepts: the connection is made, nothing comes back.
  int fd = loopbackListener(port, 4);
  ASSERT_GE(fd, 0);
  auto t0 = std::chrono::steady_clock::now();
  Json r = checkUpdate(base(), caFile, std::chrono::milliseconds(800));
  auto took = std::chrono::steady_clock::now() - t0;
  close(fd);
  EXPECT_EQ(r.value("error", ""), unreachable());
  EXPECT_LT(took, std::chrono::seconds(5));
}

TEST_F(UpdateSite, BodyThatStallsAfterTheHeadIsDecodedAsFarAsItCame) {
  // The site answers, sends part of its body and then goes quiet until the
  // client's time-out: it was reached, so only the body decides.
  std::atomic<int> mode{0};
  std::atomic<bool> release{false};
  start([&mode, &release](const httplib::Request&, httplib::Response& res) {
    std::string part = mode == 0 ? R"({"Version":)" : R"({"Version":"1.0.1"} )";
    res.set_chunked_content_provider("application/json", [part, &release](size_t, httplib::DataSink& sink) {
      sink.write(part.data(), part.size());
      for (int i = 0; i < 300 && !release; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      sink.done();
      return true;
    });
  });
  EXPECT_EQ(encodeJSON(checkUpdate(base(), caFile, std::chrono::milliseconds(600))),
            std::string(R"({"error":")") + unreadable + "\"}");
  mode = 1;
  Json a = checkUpdate(base(), caFile, std::chrono::milliseconds(600));
  EXPECT_EQ(a.value("latest", ""), "1.0.1") << encodeJSON(a);
  release = true;
  server->stop();
  thread.join();
}
#endif

#ifndef _WIN32
namespace {

std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

ino_t namespaceOf(const char* kind) {
  struct stat st {};
  return stat(("/proc/self/ns/" + std::string(kind)).c_str(), &st) == 0 ? st.st_ino : 0;
}

bool loopbackUp() {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ifreq ifr{};
  strcpy(ifr.ifr_name, "lo");
  bool ok = ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
  ifr.ifr_flags |= IFF_UP;
  ok = ok && ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
  close(fd);
  return ok;
}

// Only loopback exists in this network namespace.
bool onlyLoopback() {
  struct if_nameindex* all = if_nameindex();
  if (!all) return false;
  bool ok = true;
  for (struct if_nameindex* i = all; i->if_index != 0; ++i) ok = ok && std::string(i->if_name) == "lo";
  if_freenameindex(all);
  return ok;
}

// Moves this (forked, single-threaded) process into fresh network and mount
// namespaces whose /etc/resolv.conf names only 127.0.0.1. Empty text when all
// of it is in place and verified; otherwise what failed.
std::string isolateResolver(const std::string& resolvConf, const std::string& wanted, ino_t hostNet, ino_t hostMnt) {
  if (unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) return std::string("unshare: ") + strerror(errno);
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return "mounts not made private";
  if (!loopbackUp()) return "loopback not up";
  if (mount(resolvConf.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0)
    return std::string("bind mount: ") + strerror(errno);
  if (namespaceOf("net") == 0 || namespaceOf("net") == hostNet) return "still in the host's network namespace";
  if (namespaceOf("mnt") == 0 || namespaceOf("mnt") == hostMnt) return "still in the host's mount namespace";
  if (!onlyLoopback()) return "an interface other than loopback is present";
  if (fileText("/etc/resolv.conf") != wanted) return "/etc/resolv.conf is not the test's";
  return "";
}

}  // namespace

#endif

// A name server that takes queries and never answers: the look-up of the
// update host hangs (10 s with these resolver options) while the check must
// still answer within its 6 s. All of it runs in a child process with a
// network namespace of its own (only loopback) and a resolv.conf that points
// at the silent server, so no query can leave this machine.
TEST(Update, HangingNameResolutionStillAnswersWithinTheLimit) {
#ifdef _WIN32
  GTEST_SKIP() << "needs Linux network and mount namespaces to point the resolver at a silent name server";
#else
  const std::string host = "updates.vantiro-dns-test.invalid";
  ASSERT_EQ(fileText("/etc/hosts").find(host), std::string::npos);
  char tmpl[] = "/tmp/vantiro-dns-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl, resolvConf = dir + "/resolv.conf";
  const std::string wanted = "nameserver 127.0.0.1\noptions timeout:5 attempts:2\n";
  std::ofstream(resolvConf) << wanted;
  const ino_t hostNet = namespaceOf("net"), hostMnt = namespaceOf("mnt");
  ASSERT_NE(hostNet, 0u);

  int out[2];
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(out[0]);
    auto report = [&](const std::string& text, int code) {
      (void)!write(out[1], text.data(), text.size());
      _exit(code);
    };
    if (std::string why = isolateResolver(resolvConf, wanted, hostNet, hostMnt); !why.empty())
      report("setup: " + why, 2);
    // The silent name server: reads queries, counts them, answers none.
    int dns = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(53);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (dns < 0 || bind(dns, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) report("setup: no socket on port 53", 2);
    std::atomic<int> queries{0};
    std::thread([dns, &queries] {
      char buf[1500];
      while (recv(dns, buf, sizeof buf, 0) > 0) ++queries;
    }).detach();
    auto t0 = std::chrono::steady_clock::now();
    Json r = checkUpdate("https://" + host, "");
    long ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    report(std::to_string(ms) + " " + std::to_string(queries.load()) + " " + encodeJSON(r), 0);
  }
  close(out[1]);
  // The child ends by itself within about 10 s even when the check waits for the look-up.
  std::string got;
  char buf[4096];
  for (pollfd p{out[0], POLLIN, 0}; poll(&p, 1, 30000) > 0;) {
    ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  close(out[0]);
  kill(pid, SIGKILL);  // already gone unless it hung
  int status = 0;
  waitpid(pid, &status, 0);
  fs::remove_all(dir);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << got;

  std::istringstream in(got);
  long ms = 0;
  int queries = 0;
  std::string answer;
  in >> ms >> queries;
  std::getline(in >> std::ws, answer);
  EXPECT_GT(queries, 0) << "the look-up never reached the silent name server";
  EXPECT_EQ(answer, R"({"error":"Could not reach )" + host + R"(. Check this computer's internet connection."})");
  EXPECT_GE(ms, 5500) << "the check ended before its time-out: the look-up was not what held it";
  EXPECT_LT(ms, 6500) << "the check overran its 6 s";
#endif
}
