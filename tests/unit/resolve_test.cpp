#include "sweep/resolve.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/cancel.h"
#include "sweep/arp.h"

namespace {

std::vector<IPv4> candidates(int n) {
  std::vector<IPv4> out;
  for (int i = 1; i <= n; ++i) out.push_back({198, 18, uint8_t(4 + i / 256), uint8_t(i % 256)});
  return out;
}

// A kernel stand-in: every address in `live` resolves once a datagram went
// to it, with its own hardware address unless `proxied` answers for it.
struct FakeNeighbours {
  std::set<IPv4> live;
  std::set<IPv4> proxied;  // answered by one hardware address
  std::set<IPv4> asked;
  std::vector<size_t> batchSizes;  // datagrams sent between two readings
  size_t sinceRead = 0;
  bool failSend = false, unreadable = false;
  std::optional<NeighbourTableUse> use;  // how full the table is, when told

  ResolveDeps deps() {
    ResolveDeps d;
    d.send = [this](const IPv4& ip) {
      if (failSend) return false;
      asked.insert(ip);
      ++sinceRead;
      return true;
    };
    d.resolved = [this]() -> std::optional<std::map<IPv4, std::string>> {
      if (unreadable) return std::nullopt;
      if (sinceRead) batchSizes.push_back(sinceRead);
      sinceRead = 0;
      std::map<IPv4, std::string> out;
      for (const IPv4& ip : asked) {
        if (proxied.count(ip))
          out[ip] = "02:00:00:00:00:99";
        else if (live.count(ip))
          out[ip] = "hardware of " + ipText(ip);  // a key to the resolver, never parsed
      }
      out[{198, 19, 0, 1}] = "02:00:00:00:00:01";  // a neighbour that is no candidate
      return out;
    };
    d.tableUse = [this] { return use; };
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
  size_t silent = 0;
  CancelContext ctx;
  auto outcome = resolveNeighbours(ctx, all, k.deps(), [&](const IPv4& ip, Resolution r) {
    if (r == Resolution::answered) found.push_back(ip);
    silent += r == Resolution::silent;
  });
  EXPECT_EQ(outcome, ResolveOutcome::Done);
  EXPECT_EQ(std::set<IPv4>(found.begin(), found.end()), k.live);
  EXPECT_EQ(found.size(), k.live.size());  // once each, no outsider
  EXPECT_EQ(k.asked.size(), all.size());
  EXPECT_EQ(silent, all.size() - k.live.size());  // every other one reported silent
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
    EXPECT_EQ(resolveNeighbours(ctx, all, k.deps(), [](const IPv4&, Resolution) {}), c.want) << c.what;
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
  EXPECT_EQ(resolveNeighbours(ctx, all, d, [](const IPv4&, Resolution) {}), ResolveOutcome::Cancelled);
  stopper.join();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  EXPECT_EQ(sent.load(), 10);  // the second batch was never sent
}

// One hardware address behind more than a few dozen candidates is a proxy
// (or a flood) even far below nine in ten: resolution then says nothing, and
// says it before sending the rest.
TEST(Resolve, OneHardwareAddressForManyIsAProxy) {
  struct Case {
    int proxied, live;
    ResolveOutcome want;
  } cases[] = {
      {int(proxyHardwareShare) + 1, 0, ResolveOutcome::ProxyARP},
      {int(proxyHardwareShare), 100, ResolveOutcome::Done},  // as many distinct hosts are a busy network
  };
  for (const Case& c : cases) {
    auto all = candidates(600);
    FakeNeighbours k;
    for (int i = 0; i < c.proxied; ++i) k.proxied.insert(all[i * 2]);
    for (int i = 0; i < c.live; ++i) k.live.insert(all[i * 2 + 1]);
    std::set<IPv4> answered;
    CancelContext ctx;
    EXPECT_EQ(resolveNeighbours(ctx, all, k.deps(),
                                [&](const IPv4& ip, Resolution r) {
                                  if (r == Resolution::answered) answered.insert(ip);
                                }),
              c.want)
        << c.proxied;
    if (c.want == ResolveOutcome::ProxyARP) {
      EXPECT_EQ(k.asked.size(), 100u);  // the first batch only
    }
  }
}

// A candidate that gives up while the kernel's table is near full, or while
// it refuses entries, may never have been asked: it is unsure, not silent.
TEST(Resolve, GivingUpUnderTablePressureIsUnsure) {
  struct Case {
    const char* what;
    std::optional<NeighbourTableUse> use;
    int refuseFromBatch;  // the refusal count grows once this batch is out (0: never)
    std::vector<Resolution> perBatch;
  } cases[] = {
      {"the table has room", NeighbourTableUse{500, 1024, 7}, 0,
       {Resolution::silent, Resolution::silent, Resolution::silent}},
      {"the system does not tell", std::nullopt, 0, {Resolution::silent, Resolution::silent, Resolution::silent}},
      {"the table is near full", NeighbourTableUse{900, 1024, 7}, 0,
       {Resolution::unsure, Resolution::unsure, Resolution::unsure}},
      {"entries refused from the third batch on", NeighbourTableUse{500, 1024, 7}, 3,
       {Resolution::silent, Resolution::silent, Resolution::unsure}},
  };
  for (const Case& c : cases) {
    auto all = candidates(300);
    FakeNeighbours k;
    k.use = c.use;
    ResolveDeps d = k.deps();
    d.pace = std::chrono::milliseconds(300);  // each batch gives up well before the next goes out
    d.settle = std::chrono::milliseconds(20);
    d.send = [&k, &c, send = d.send](const IPv4& ip) {
      if (c.refuseFromBatch && k.asked.size() == size_t(100 * (c.refuseFromBatch - 1))) k.use->refused += 5;
      return send(ip);
    };
    std::map<IPv4, Resolution> got;
    CancelContext ctx;
    EXPECT_EQ(resolveNeighbours(ctx, all, d, [&](const IPv4& ip, Resolution r) { got[ip] = r; }),
              ResolveOutcome::Done)
        << c.what;
    ASSERT_EQ(got.size(), all.size()) << c.what;  // each candidate reported
    for (size_t i = 0; i < all.size(); ++i) EXPECT_EQ(got[all[i]], c.perBatch[i / 100]) << c.what << " " << i;
  }
}

// Candidates that give up are reported as their batch's time comes, not
// when the last batch has had its time: progress moves through resolution.
TEST(Resolve, EachBatchGivesUpInItsOwnTime) {
  auto all = candidates(300);
  FakeNeighbours k;
  ResolveDeps d = k.deps();
  d.pace = std::chrono::milliseconds(300);
  d.settle = std::chrono::milliseconds(10);
  std::vector<size_t> sentWhenReported;
  CancelContext ctx;
  resolveNeighbours(ctx, all, d, [&](const IPv4&, Resolution) { sentWhenReported.push_back(k.asked.size()); });
  ASSERT_EQ(sentWhenReported.size(), all.size());
  EXPECT_EQ(sentWhenReported.front(), 100u);  // the first batch gave up before the second went out
}

}  // namespace
