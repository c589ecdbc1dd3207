// The guards on a request body without a server: the pace a body must keep
// (with the times given, so nothing here waits) and the framing its
// Content-Length headers give.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "http/body_guard.h"

using namespace std::chrono_literals;

namespace {

struct Arrival {
  std::chrono::milliseconds at;  // after the head
  uint64_t bytes;
};

// `n` arrivals of `bytes`, every `every`, the first at `first`.
std::vector<Arrival> steady(std::chrono::milliseconds first, std::chrono::milliseconds every, uint64_t bytes, int n) {
  std::vector<Arrival> out;
  for (int i = 0; i < n; ++i) out.push_back({first + i * every, bytes});
  return out;
}

std::vector<Arrival> operator+(std::vector<Arrival> a, const std::vector<Arrival>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace

// The server's pace: 1 KiB in every 10 s after the first 10 s.
TEST(BodyPace, BodiesBelowTheMinimumAreCaught) {
  struct Case {
    const char* label;
    std::vector<Arrival> arrivals;
    int cutAt;  // the arrival that finds the body too slow; -1: none does
  } cases[] = {
      {"a byte every 9 s", steady(9s, 9s, 1, 20), 2},
      {"a burst first buys no time for a trickle after it", std::vector<Arrival>{{1s, 1 << 20}} + steady(9s, 9s, 1, 20),
       3},
      {"800 bytes in every 10 s", steady(5s, 5s, 400, 40), 3},
      {"1 KiB every 9.9 s, the idle limit's last moment", steady(9900ms, 9900ms, 1024, 30), -1},
      {"1.2 KiB in every 10 s, in small pieces", steady(1s, 1s, 123, 200), -1},
      {"a first window with almost nothing", std::vector<Arrival>{{9900ms, 10}} + steady(10s, 5s, 2048, 20), -1},
      {"a pause ended by enough bytes for all of it (a server busy elsewhere)",
       std::vector<Arrival>{{1s, 1024}, {35s, 60 << 10}} + steady(36s, 1s, 4096, 30), -1},
      {"a pause ended by too few bytes for its length", std::vector<Arrival>{{1s, 10}, {35s, 2048}}, 1},
      {"a steady upload", steady(10ms, 10ms, 65536, 5000), -1},
  };
  const auto start = http::BodyPace::Clock::time_point{} + 1h;
  for (const auto& c : cases) {
    http::BodyPace pace(start, 10s, 1024);
    int cut = -1;
    for (size_t i = 0; i < c.arrivals.size() && cut < 0; ++i)
      if (!pace.add(c.arrivals[i].bytes, start + c.arrivals[i].at)) cut = static_cast<int>(i);
    EXPECT_EQ(cut, c.cutAt) << c.label;
    if (cut >= 0) {
      EXPECT_FALSE(pace.add(1 << 20, start + 1000s)) << c.label << ": a slow body stays slow";
    }
  }
}

TEST(BodyFraming, ContentLengthHeaders) {
  struct Case {
    const char* label;
    http::Fields headers;
    bool disagree;
    std::optional<uint64_t> length;
  } cases[] = {
      {"none", {{"Host", "x"}}, false, std::nullopt},
      {"one", {{"Content-Length", "62"}}, false, 62},
      {"two numbers", {{"Content-Length", "5"}, {"content-length", "62"}}, true, std::nullopt},
      {"the same number twice", {{"Content-Length", "5"}, {"CONTENT-LENGTH", "05"}}, false, 5},
      {"a number and a word", {{"Content-Length", "5"}, {"Content-Length", "five"}}, true, std::nullopt},
      {"the third differs", {{"Content-Length", "5"}, {"Content-Length", "5"}, {"Content-Length", "6"}}, true,
       std::nullopt},
      {"a word alone (the library refuses it)", {{"Content-Length", "five"}}, false, std::nullopt},
      {"past 64 bits", {{"Content-Length", "18446744073709551616"}}, false, std::nullopt},
      {"a chunked body", {{"Content-Length", "5"}, {"Transfer-Encoding", "chunked"}}, false, std::nullopt},
  };
  for (const auto& c : cases) {
    http::Request req;
    req.headers = c.headers;
    EXPECT_EQ(http::lengthsDisagree(req), c.disagree) << c.label;
    EXPECT_EQ(http::announcedLength(req), c.length) << c.label;
    http::Response res;
    EXPECT_EQ(http::refuseAmbiguousLength(req, res), c.disagree) << c.label;
    if (c.disagree) {
      EXPECT_EQ(res.status, 400) << c.label;
      EXPECT_EQ(res.body, "Bad Request\n") << c.label;
    }
  }
}
