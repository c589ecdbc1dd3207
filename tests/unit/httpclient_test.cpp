#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "base/cancel.h"
#include "net/httpclient.h"
#include "served.h"

namespace {

using std::chrono::milliseconds;

struct PostServer : ServedOnLoopback {
  std::atomic<int> plainHits{0};
  std::mutex mu;
  std::string method, body, contentType;  // of the last request to /m; guarded by mu

  PostServer() {
    server.Post("/m", [this](const httplib::Request& req, httplib::Response& res) {
      ++plainHits;
      std::lock_guard<std::mutex> lock(mu);
      method = req.method;
      body = req.body;
      contentType = req.get_header_value("Content-Type");
      res.set_content("<answer/>", "application/soap+xml");
    });
    server.Post("/redirect", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/m", 307); });
    server.Post("/big", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(100000, 'x'), "text/plain");
    });
    server.Post("/slow", [](const httplib::Request&, httplib::Response& res) {
      std::this_thread::sleep_for(milliseconds(800));
      res.set_content("late", "text/plain");
    });
  }
  std::string url(const char* path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
};

}  // namespace

TEST(HttpPost, SendsTheBodyWithItsContentType) {
  PostServer s;
  ASSERT_TRUE(s.start());
  HttpOptions opt;
  opt.headers = {{"Content-Type", "application/soap+xml; charset=utf-8"}};
  const HttpResult res = httpPost(s.url("/m"), "<e:Envelope/>", opt);
  ASSERT_TRUE(res.ok) << res.error;
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, "<answer/>");
  std::lock_guard<std::mutex> lock(s.mu);
  EXPECT_EQ(s.method, "POST");
  EXPECT_EQ(s.body, "<e:Envelope/>");
  EXPECT_EQ(s.contentType, "application/soap+xml; charset=utf-8");
}

TEST(HttpPost, ARedirectIsTheResultNeverFollowed) {
  PostServer s;
  ASSERT_TRUE(s.start());
  HttpOptions opt;
  opt.maxRedirects = 5;
  opt.redirect = [](const std::string&, const std::string&) { return true; };
  const HttpResult res = httpPost(s.url("/redirect"), "x", opt);
  ASSERT_TRUE(res.ok) << res.error;
  EXPECT_EQ(res.status, 307);
  EXPECT_EQ(s.plainHits.load(), 0);
}

TEST(HttpPost, BodyCapTimeoutAndCancellation) {
  PostServer s;
  ASSERT_TRUE(s.start());
  HttpOptions capped;
  capped.maxBody = 1000;
  const HttpResult big = httpPost(s.url("/big"), "x", capped);
  EXPECT_TRUE(big.ok);
  EXPECT_TRUE(big.truncated);
  EXPECT_EQ(big.body.size(), 1000u);

  HttpOptions quick;
  quick.timeout = milliseconds(200);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(httpPost(s.url("/slow"), "x", quick).ok);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, milliseconds(600));

  CancelContext ctx;
  HttpOptions cancellable;
  cancellable.cancel = &ctx;
  std::jthread canceller([&ctx] {
    std::this_thread::sleep_for(milliseconds(100));
    ctx.cancel();
  });
  t0 = std::chrono::steady_clock::now();
  const HttpResult cancelled = httpPost(s.url("/slow"), "x", cancellable);
  EXPECT_FALSE(cancelled.ok);
  EXPECT_EQ(cancelled.error, "cancelled");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, milliseconds(600));
}
