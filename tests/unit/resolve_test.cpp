#include "sweep/resolve.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/cancel.h"

namespace {

std::vector<IPv4> candidates(int n) {
  std::vector<IPv4> out;
  for (int i = 1; i <= n; ++i) out.push_back({198, 18, uint8_t(4 + i / 256), uint8_t(i % 256)});
  return out;
}

// A kernel stand-in: every address in `live` resolves once a datagram went to it.
struct FakeNeighbours {
  std::set<IPv4> live;
  std::set<IPv4> asked;
  std::vector<size_t> batchSizes;  // datagrams sent between two readings
  size_t sinceRead = 0;
  bool failSend = false, unreadable = false;

  ResolveDeps deps() {
    ResolveDeps d;
    d.send = [this](const IPv4& ip) {
      if (failSend) return false;
      asked.insert(ip);
      ++sinceRead;
      return true;
    };
    d.resolved = [this]() -> std::optional<std::set<IPv4>> {
      if (unreadable) return std::nullopt;
      if (sinceRead) batchSizes.push_back(sinceRead);
      sinceRead = 0;
      std::set<IPv4> out;
      for (const IPv4& ip : asked)
        if (live.count(ip)) out.insert(ip);
      out.insert({198, 19, 0, 1});  // a neighbour that is no candidate
      return out;
    };
    d.batch = 100;
    d.pace = std::chrono::milliseconds(20);
    d.settle = std::chrono::milliseconds(40);
    d.poll = std::chrono::milliseconds(5);
    return d;
  }
};

TEST(Resolve, NamesEachLiveCandidateOnceInBatches) {
  auto all = candidates(350);
  FakeNeighbours k;
  for (size_t i = 0; i < all.size(); i += 37) k.live.insert(all[i]);
  std::vector<IPv4> found;
  CancelContext ctx;
  auto outcome = resolveNeighbours(ctx, all, k.deps(), [&](const IPv4& ip) { found.push_back(ip); });
  EXPECT_EQ(outcome, ResolveOutcome::Done);
  EXPECT_EQ(std::set<IPv4>(found.begin(), found.end()), k.live);
  EXPECT_EQ(found.size(), k.live.size());  // once each, no outsider
  EXPECT_EQ(k.asked.size(), all.size());
  ASSERT_FALSE(k.batchSizes.empty());
  for (size_t b : k.batchSizes) EXPECT_LE(b, 100u);  // the table never sees more than a batch at once
}

TEST(Resolve, UntrustworthyAnswersFallBack) {
  struct Case {
    const char* what;
    int liveOutOf100;
    bool failSend, unreadable;
    ResolveOutcome want;
  } cases[] = {
      {"a proxy answers for nearly all", 95, false, false, ResolveOutcome::ProxyARP},
      {"every one answers", 100, false, false, ResolveOutcome::ProxyARP},
      {"a busy but genuine network", 80, false, false, ResolveOutcome::Done},
      {"sending fails", 10, true, false, ResolveOutcome::SendFailed},
      {"the table cannot be read", 10, false, true, ResolveOutcome::Unreadable},
  };
  for (const Case& c : cases) {
    auto all = candidates(100);
    FakeNeighbours k;
    for (int i = 0; i < c.liveOutOf100; ++i) k.live.insert(all[i]);
    k.failSend = c.failSend;
    k.unreadable = c.unreadable;
    CancelContext ctx;
    EXPECT_EQ(resolveNeighbours(ctx, all, k.deps(), [](const IPv4&) {}), c.want) << c.what;
  }
}

TEST(Resolve, StopEndsAtOnce) {
  auto all = candidates(1000);
  FakeNeighbours k;
  ResolveDeps d = k.deps();
  d.batch = 10;
  d.pace = std::chrono::seconds(10);
  std::atomic<int> sent{0};
  d.send = [&sent, send = d.send](const IPv4& ip) {
    bool ok = send(ip);
    ++sent;
    return ok;
  };
  CancelContext ctx;
  // The stop comes once the first batch is out, while the next is 10 s away.
  std::thread stopper([&] {
    while (sent.load() < 10) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ctx.cancel();
  });
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(resolveNeighbours(ctx, all, d, [](const IPv4&) {}), ResolveOutcome::Cancelled);
  stopper.join();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  EXPECT_EQ(sent.load(), 10);  // the second batch was never sent
}

}  // namespace
