// The HTTP server layer: request targets and queries as sent, byte ranges,
// and the connection rules (kept alive, heads that come too slowly, bodies
// that break off) on a real server on 127.0.0.1.
#include <gtest/gtest.h>

#include <chrono>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "base/text.h"
#include "http/server.h"
#include "http_client.h"
#include "loopback.h"

using namespace std::chrono_literals;

TEST(HttpTarget, PathAndQueryAsSent) {
  struct Case {
    std::string target, path, query;
  } cases[] = {
      {"/api/state", "/api/state", ""},
      {"/api/open?u=https://a.example/y=2", "/api/open", "u=https://a.example/y=2"},
      {"/api/open?u=https://a.example/?q=1", "/api/open", "u=https://a.example/?q=1"},
      {"/manual/a%20b?t=x", "/manual/a b", "t=x"},
      {"/manual/a%2Fb", "/manual/a/b", ""},
      {"/bad%zzescape", "/bad%zzescape", ""},
      {"http://127.0.0.1:47615/api/notes?x=1", "/api/notes", "x=1"},
      {"HTTP://127.0.0.1:47615", "/", ""},
      {"/page#frag", "/page", ""},
  };
  for (const auto& c : cases) {
    http::Target split = http::splitTarget(c.target);
    EXPECT_EQ(split.path, c.path) << c.target;
    EXPECT_EQ(split.query, c.query) << c.target;
  }
}

TEST(HttpTarget, QueryParametersTakeTheFirstValueWhole) {
  struct Case {
    std::string query, name;
    bool has;
    std::string value;
  } cases[] = {
      {"u=https://a.example/y=2", "u", true, "https://a.example/y=2"},
      {"u=https://a.example/?q=1&u=second", "u", true, "https://a.example/?q=1"},
      {"deep=0&deep=1", "deep", true, "0"},
      {"deep", "deep", true, ""},
      {"a=1&&b=2", "b", true, "2"},
      {"q=a+b%20c", "q", true, "a b c"},
      {"q=%zz&q=ok", "q", true, "ok"},  // a pair with a bad escape is passed over
      {"ip=%31%39%32.168.1.1", "ip", true, "192.168.1.1"},
      {"other=1", "ip", false, ""},
      {"", "ip", false, ""},
  };
  for (const auto& c : cases) {
    http::Request req;
    req.query = c.query;
    EXPECT_EQ(req.hasParam(c.name), c.has) << c.query;
    EXPECT_EQ(req.param(c.name), c.value) << c.query;
  }
}

namespace {

// A body reader that answers with the byte count, or 400 when the body breaks off.
class Counter : public http::BodyReader {
 public:
  bool data(const char*, size_t n) override {
    bytes_ += n;
    return true;
  }
  void end(http::Response& res) override { res.text(std::to_string(bytes_), "text/plain"); }
  void broken(http::Response& res) override {
    res.status = 400;
    res.text("cut", "text/plain");
  }

 private:
  size_t bytes_ = 0;
};

struct TestServer {
  http::Server server;
  http::Route hello{"GET", "/hello", false, [](const http::Request&, http::Response& res) { res.text("ok", "text/plain"); }};
  http::Route count{"POST", "/count", false, nullptr};
  int port = 0;

  explicit TestServer(const http::ServerLimits& limits) {
    count.reader = [](const http::Request&, http::Response&) { return std::make_unique<Counter>(); };
    EXPECT_TRUE(server.bind(0));
    port = server.port();
    EXPECT_TRUE(server.start(
        [this](const http::Request& req, http::Response&) { return req.path == "/count" ? &count : &hello; }, limits));
  }
};

}  // namespace

TEST(HttpServer, KeepsConnectionsAliveAndCutsSlowHeads) {
  http::ServerLimits limits;
  limits.headTimeout = 1s;
  TestServer t(limits);

  // Two requests on one connection: both answered, the connection kept.
  int fd = loopbackConnect(t.port);
  ASSERT_GE(fd, 0);
  const std::string get = "GET /hello HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  ASSERT_TRUE(sendAll(fd, get + get));
  std::string buf;
  for (int i = 0; i < 2; ++i) {
    testhttp::Reply r = testhttp::readReply(fd, buf);
    EXPECT_EQ(r.status, 200) << i;
    EXPECT_EQ(r.body, "ok") << i;
    EXPECT_NE(lowerASCII(r.header("connection")), "close") << i;
  }
  char c;
  EXPECT_EQ(recv(fd, &c, 1, MSG_DONTWAIT), -1) << "the connection was closed";
  close(fd);

  // A head that never ends is cut at the deadline, even though bytes keep coming.
  fd = loopbackConnect(t.port);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(sendAll(fd, "GET /hello HTTP/1.1\r\n"));
  auto t0 = std::chrono::steady_clock::now();
  bool open = true;
  for (int i = 0; i < 40 && open; ++i) {
    std::this_thread::sleep_for(100ms);
    open = sendAll(fd, "X-Slow: 1\r\n");
    char c;
    if (recv(fd, &c, 1, MSG_DONTWAIT) == 0) open = false;
  }
  EXPECT_FALSE(open) << "a head dripping in for 4 s was not cut";
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
  close(fd);
}

TEST(HttpServer, BodiesThatBreakOffAreAnswered) {
  http::ServerLimits limits;
  limits.idleTimeout = 1s;
  TestServer t(limits);
  const std::string head = "POST /count HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\n\r\n";

  int fd = loopbackConnect(t.port);  // whole body: the count
  ASSERT_TRUE(sendAll(fd, head + std::string(100, 'x')));
  std::string buf;
  EXPECT_EQ(testhttp::readReply(fd, buf).body, "100");
  close(fd);

  fd = loopbackConnect(t.port);  // the client ends its side mid-body
  ASSERT_TRUE(sendAll(fd, head + std::string(40, 'x')));
  shutdown(fd, SHUT_WR);
  std::string r = readAll(fd, 60s);  // the answer comes as the server sees the end, then the close
  EXPECT_EQ(r.rfind("HTTP/1.1 400", 0), 0u) << r;
  EXPECT_NE(r.find("\r\n\r\ncut"), std::string::npos) << r;
  close(fd);

  fd = loopbackConnect(t.port);  // the client stalls past the idle limit
  ASSERT_TRUE(sendAll(fd, head + std::string(40, 'x')));
  r = readAll(fd, 60s);  // until the server cuts the connection
  EXPECT_EQ(r.rfind("HTTP/1.1 400", 0), 0u) << r;
  close(fd);
}
