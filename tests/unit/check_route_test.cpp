#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "app/app.h"
#include "http/check_route.h"
#include "http/site.h"

// Every byte of s percent-escaped, as a client may send a query value.
std::string queryEscaped(const std::string& s) {
  std::string out;
  char buf[4];
  for (unsigned char c : s) {
    snprintf(buf, sizeof buf, "%%%02X", c);
    out += buf;
  }
  return out;
}

TEST(CheckEndpoint, BadAddresses) {
  App app;
  Site site(app);
  auto handleCheck = [&](const http::Request& req, http::Response& res) { ::handleCheck(site, req, res); };
  for (std::string bad : {std::string(""), std::string("::1"), std::string("fe80::1"), std::string("300.1.1.1"),
                          std::string("1.2.3"), std::string(10240, '1'), std::string("2001:db8::1"),
                          std::string("192.168.1.20 "), std::string("::ffff:300.1.1.1")}) {
    http::Request req;
    req.query = "ip=" + queryEscaped(bad);
    http::Response res;
    handleCheck(req, res);
    EXPECT_EQ(res.status, 400) << bad.substr(0, 20);
    EXPECT_EQ(res.body, "bad address\n");
    EXPECT_EQ(res.get("Content-Type"), "text/plain; charset=utf-8");
  }
  http::Request none;  // no ip at all
  http::Response res;
  handleCheck(none, res);
  EXPECT_EQ(res.status, 400);
}
