#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/cancel.h"
#include "http/lifetime.h"
#include "http/server.h"
#include "loopback.h"

// The check's context follows its request: the time limit and a client that
// goes away both cancel it; a client that waits does not.
TEST(RequestLifetime, TimeLimitAndClientGone) {
  std::mutex mu;
  std::vector<std::pair<bool, bool>> seen;  // (socket known, cancelled)
  http::Route wait{"POST", "/wait", false, [&](const http::Request& req, http::Response& res) {
                     CancelContext ctx;
                     bool cancelled;
                     {
                       RequestLifetime lifetime(req.socket, ctx, std::chrono::milliseconds(std::stoi(req.param("limit"))));
                       cancelled = ctx.waitFor(std::chrono::milliseconds(std::stoi(req.param("hold"))));
                     }
                     std::lock_guard<std::mutex> l(mu);
                     seen.push_back({req.socket != net::invalidSocket, cancelled});
                     res.text("done", "text/plain");
                   }};
  wait.slow = true;
  http::Server srv;
  ASSERT_TRUE(srv.bind(0));
  int port = srv.port();
  ASSERT_TRUE(srv.start([&](const http::Request&, http::Response&) { return &wait; }));

  auto ask = [&](int limit, int hold, bool leave) {
    SocketFd fd = loopbackConnect(port);
    EXPECT_NE(fd, net::invalidSocket);
    std::string req = "POST /wait?limit=" + std::to_string(limit) + "&hold=" + std::to_string(hold) +
                      " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n";
    EXPECT_TRUE(sendAll(fd, req));
    if (leave) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    else {
      char buf[512];
      EXPECT_GT(net::recvSome(fd, buf, sizeof buf), 0);
    }
    closeSocket(fd);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
      {
        std::lock_guard<std::mutex> l(mu);
        if (!seen.empty()) break;
      }
      if (std::chrono::steady_clock::now() > until) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::lock_guard<std::mutex> l(mu);
    auto out = seen.empty() ? std::make_pair(false, false) : seen.front();
    seen.clear();
    return out;
  };
  EXPECT_EQ(ask(100, 15000, false), std::make_pair(true, true));   // the time limit passed
  EXPECT_EQ(ask(15000, 15000, true), std::make_pair(true, true));  // the client went away
  EXPECT_EQ(ask(15000, 100, false), std::make_pair(true, false));  // neither: the handler ended first
  srv.stop();
}
