#include <gtest/gtest.h>

#include "http/dispatch.h"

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
    http::Request req;
    req.headers = {{"Host", c.host}};
    req.target = "/api/state";
    EXPECT_EQ(hostOK(req), c.ok) << c.host;
  }
  // The host of an absolute request address counts over the header.
  http::Request abs;
  abs.headers = {{"Host", "evil.example:80"}};
  abs.target = "http://127.0.0.1:47615/api/state";
  EXPECT_TRUE(hostOK(abs));
  abs.target = "http://evil.example:80/api/state";
  abs.headers = {{"Host", "127.0.0.1:47615"}};
  EXPECT_FALSE(hostOK(abs));
}
