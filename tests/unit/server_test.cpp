// The HTTP server layer: request targets and queries as sent, byte ranges,
// and the connection rules (kept alive, heads that come too slowly, bodies
// that break off, trickle or are framed twice) on a real server on 127.0.0.1.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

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
  SocketFd fd = loopbackConnect(t.port);
  ASSERT_NE(fd, net::invalidSocket);
  const std::string get = "GET /hello HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  ASSERT_TRUE(sendAll(fd, get + get));
  std::string buf;
  for (int i = 0; i < 2; ++i) {
    testhttp::Reply r = testhttp::readReply(fd, buf);
    EXPECT_EQ(r.status, 200) << i;
    EXPECT_EQ(r.body, "ok") << i;
    EXPECT_NE(lowerASCII(r.header("connection")), "close") << i;
  }
  EXPECT_EQ(net::peekInput(fd), net::Peeked::nothing) << "the connection was closed";
  closeSocket(fd);

  // A head that never ends is cut at the deadline, even though bytes keep coming.
  fd = loopbackConnect(t.port);
  ASSERT_NE(fd, net::invalidSocket);
  ASSERT_TRUE(sendAll(fd, "GET /hello HTTP/1.1\r\n"));
  auto t0 = std::chrono::steady_clock::now();
  bool open = true;
  for (int i = 0; i < 40 && open; ++i) {
    std::this_thread::sleep_for(100ms);
    open = sendAll(fd, "X-Slow: 1\r\n");
    char c;
    if (net::peekInput(fd) != net::Peeked::nothing && net::recvSome(fd, &c, 1) == 0) open = false;
  }
  EXPECT_FALSE(open) << "a head dripping in for 4 s was not cut";
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
  closeSocket(fd);
}

TEST(HttpServer, BodiesThatBreakOffAreAnswered) {
  http::ServerLimits limits;
  limits.idleTimeout = 1s;
  TestServer t(limits);
  const std::string head = "POST /count HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\n\r\n";

  SocketFd fd = loopbackConnect(t.port);  // whole body: the count
  ASSERT_TRUE(sendAll(fd, head + std::string(100, 'x')));
  std::string buf;
  EXPECT_EQ(testhttp::readReply(fd, buf).body, "100");
  closeSocket(fd);

  fd = loopbackConnect(t.port);  // the client ends its side mid-body
  ASSERT_TRUE(sendAll(fd, head + std::string(40, 'x')));
  net::shutdownSend(fd);
  std::string r = readAll(fd, 60s);  // the answer comes as the server sees the end, then the close
  EXPECT_EQ(r.rfind("HTTP/1.1 400", 0), 0u) << r;
  EXPECT_NE(r.find("\r\n\r\ncut"), std::string::npos) << r;
  closeSocket(fd);

  fd = loopbackConnect(t.port);  // the client stalls past the idle limit
  ASSERT_TRUE(sendAll(fd, head + std::string(40, 'x')));
  r = readAll(fd, 60s);  // until the server cuts the connection
  EXPECT_EQ(r.rfind("HTTP/1.1 400", 0), 0u) << r;
  closeSocket(fd);
}

// Two Content-Length headers that disagree: the library frames the body by
// the first, and what follows would be answered as a second request. Such a
// request is refused and its connection closed; headers that agree are one.
TEST(HttpServer, DisagreeingLengthsAreRefused) {
  http::ServerLimits limits;
  limits.idleTimeout = 30s;
  TestServer t(limits);
  const std::string tail = "GET /hello HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  const std::string body = "abcde" + tail;
  struct Case {
    const char* label;
    std::vector<std::string> lengths;
    bool refused;
  } cases[] = {
      {"the shorter first", {"5", std::to_string(body.size())}, true},
      {"the longer first", {std::to_string(body.size()), "5"}, true},
      {"a number and a word", {"5", "five"}, true},
      {"the same number twice", {"5", "05"}, false},
  };
  for (const auto& c : cases) {
    std::string req = "POST /count HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (const auto& l : c.lengths) req += "Content-Length: " + l + "\r\n";
    SocketFd fd = loopbackConnect(t.port);
    ASSERT_NE(fd, net::invalidSocket);
    ASSERT_TRUE(sendAll(fd, req + "\r\n" + body));
    std::string got;
    bool open = stillOpen(fd, std::chrono::steady_clock::now() + 10s, got);
    closeSocket(fd);
    EXPECT_FALSE(open) << c.label << ": the connection was kept";
    size_t answers = 0;
    for (size_t at = got.find("HTTP/1.1 "); at != std::string::npos; at = got.find("HTTP/1.1 ", at + 1)) ++answers;
    if (c.refused) {
      EXPECT_EQ(got.rfind("HTTP/1.1 400", 0), 0u) << c.label << "\n" << got;
      EXPECT_EQ(answers, 1u) << c.label << ": the rest was answered as a request\n" << got;
    } else {
      EXPECT_EQ(answers, 2u) << c.label << "\n" << got;
      EXPECT_NE(got.find("\r\n\r\n5HTTP/1.1 200"), std::string::npos) << c.label << "\n" << got;
    }
  }
}

// After its first window a body must bring a minimum of bytes in every
// window (short windows here). One that trickles is ended as broken off long
// before the idle limit would end it; one that keeps the pace is read whole.
TEST(HttpServer, BodiesBelowTheMinimumPaceAreCut) {
  http::ServerLimits limits;
  limits.idleTimeout = 60s;
  limits.bodyWindow = 1s;
  limits.bodyMinBytes = 1024;
  TestServer t(limits);
  struct Case {
    const char* label;
    size_t piece;
    std::chrono::milliseconds every;
    size_t pieces;
    std::string status, body;
  } cases[] = {
      {"a byte every 250 ms", 1, 250ms, 60, "400", "cut"},
      {"8 KiB every 100 ms", 8192, 100ms, 30, "200", std::to_string(8192 * 30)},
  };
  for (const auto& c : cases) {
    SocketFd fd = loopbackConnect(t.port);
    ASSERT_NE(fd, net::invalidSocket);
    ASSERT_TRUE(sendAll(fd, "POST /count HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Length: " +
                                std::to_string(c.piece * c.pieces) + "\r\n\r\n"));
    std::string got;
    size_t sent = 0;
    for (auto next = std::chrono::steady_clock::now(); sent < c.pieces && got.empty(); ++sent) {
      next += c.every;
      if (!stillOpen(fd, next, got) || !got.empty() || !sendAll(fd, std::string(c.piece, 'x'))) break;
    }
    got += readAll(fd, 10s);
    closeSocket(fd);
    EXPECT_EQ(got.rfind("HTTP/1.1 " + c.status, 0), 0u) << c.label << " after " << sent << " pieces\n" << got;
    EXPECT_NE(got.find("\r\n\r\n" + c.body), std::string::npos) << c.label << "\n" << got;
  }
}

// A client that ends its sending side with its last bytes (in one segment)
// is answered then, not at the idle limit (a minute here): a body cut short
// as broken off, a whole one as usual.
TEST(HttpServer, EndOfInputIsAnsweredBeforeTheIdleLimit) {
  http::ServerLimits limits;
  limits.idleTimeout = 60s;
  TestServer t(limits);
  const std::string head = "POST /count HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  const std::string sized = head + "Content-Length: 100\r\n\r\n";
  const std::string chunked = head + "Transfer-Encoding: chunked\r\n\r\n";
  struct Case {
    const char* label;
    std::string raw;
    int status;
    std::string body;
  } cases[] = {
      {"the head alone", sized, 400, "cut"},
      {"part of the body", sized + std::string(40, 'x'), 400, "cut"},
      {"part of a chunked body", chunked + "28\r\n" + std::string(40, 'x') + "\r\n", 400, "cut"},
      {"the whole body", sized + std::string(100, 'x'), 200, "100"},
      {"the whole chunked body", chunked + "64\r\n" + std::string(100, 'x') + "\r\n0\r\n\r\n", 200, "100"},
  };
  for (const auto& c : cases) {
    SocketFd fd = loopbackConnect(t.port);
    ASSERT_NE(fd, net::invalidSocket);
    ASSERT_TRUE(sendAndEnd(fd, c.raw));
    testhttp::Exchange x = testhttp::readAnswer(fd, std::chrono::steady_clock::now(), 15s);
    closeSocket(fd);
    EXPECT_EQ(x.reply.status, c.status) << c.label << " (nothing within 15 s: 0)";
    EXPECT_EQ(x.reply.body, c.body) << c.label;
  }
}
