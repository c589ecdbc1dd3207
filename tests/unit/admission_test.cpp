// The server's admission on its own: which connection a full server cuts,
// when a waiting head is late, and how a descriptor limit is shared out.
// Connections are loopback TCP pairs, so a cut shows as the end on the peer side.
#include <gtest/gtest.h>

#include "http/admission.h"
#include "loopback.h"

using namespace std::chrono_literals;
using http::Admission;

namespace {

// The listener every pair is made through.
SocketFd pairListener(int& port) {
  static int at = 0;
  static const SocketFd fd = loopbackListener(at, 64);
  port = at;
  return fd;
}

struct Pair {
  net::Socket own, peer;
  Pair() {
    int port = 0;
    const SocketFd listener = pairListener(port);
    peer.reset(connectWithin(port, 5s));
    own = net::acceptFrom(listener);
  }
  // Whether the peer side has seen the end; cutSoon waits for it a while
  // (the end crosses the loopback interface), cut looks only.
  bool cut() const { return net::peekInput(peer.get()) == net::Peeked::ended; }
  bool cutSoon() const {
    net::PollEntry p{peer.get(), net::pollIn, 0};
    return net::pollSockets({&p, 1}, 5000) == 1 && cut();
  }
};

}  // namespace

// 16 connections make the server full at 15: the 16th cuts the oldest fresh
// one, then (no fresh one left) the idle one that waited longest; busy ones
// are never cut, and a full server of busy connections cuts nothing.
TEST(Admission, FullServerCutsTheOldestHeadlessConnection) {
  Admission a({16, 10s, 3s});
  ASSERT_EQ(a.full(), 15u);
  const auto t0 = Admission::Clock::now();
  Pair p[20];
  Admission::Ticket* t[20];
  for (int i = 0; i < 15; ++i) t[i] = a.enter(p[i].own.get(), t0 + i * 1ms);
  // 0-4 busy; 5-9 answered and idle (9 longest); 10-14 still fresh.
  for (int i = 0; i < 10; ++i) a.requestBegan(t[i]);
  for (int i = 9; i >= 5; --i) a.requestEnded(t[i], t0 + 100ms + (9 - i) * 1ms);
  for (int i = 0; i < 15; ++i) ASSERT_FALSE(p[i].cut()) << i;

  t[15] = a.enter(p[15].own.get(), t0 + 200ms);
  EXPECT_TRUE(p[10].cutSoon()) << "the oldest fresh connection makes room";
  for (int i = 0; i < 10; ++i) EXPECT_FALSE(p[i].cut()) << i;
  a.leave(t[10]);
  // The fresh ones go first, oldest first, then the idle one that waited longest.
  for (int i = 16; i < 20; ++i) {
    t[i] = a.enter(p[i].own.get(), t0 + 300ms);
    EXPECT_TRUE(p[i - 5].cutSoon()) << "fresh " << i - 5;
    a.leave(t[i - 5]);
  }
  for (int i = 15; i < 20; ++i) a.requestBegan(t[i]);
  Pair extra;
  Admission::Ticket* e = a.enter(extra.own.get(), t0 + 400ms);
  EXPECT_TRUE(p[9].cutSoon()) << "the idle connection that waited longest";
  for (int i = 0; i < 9; ++i) EXPECT_FALSE(p[i].cut()) << i;
  a.leave(t[9]);
  for (int i : {5, 6, 7, 8}) a.requestBegan(t[i]);
  a.requestBegan(e);
  Pair last;
  Admission::Ticket* l = a.enter(last.own.get(), t0 + 500ms);
  for (int i = 0; i < 9; ++i) EXPECT_FALSE(p[i].cut()) << "busy " << i;
  EXPECT_EQ(a.open(), 16u);
  for (Admission::Ticket* k : {l, e}) a.leave(k);
  for (int i : {0, 1, 2, 3, 4, 5, 6, 7, 8, 15, 16, 17, 18, 19}) a.leave(t[i]);
  EXPECT_EQ(a.open(), 0u);
}

// A waiting head is late after 10 s, or after 3 s while more than half of
// the capacity is open; a busy connection never is.
TEST(Admission, HeadDeadlineShortensWhileMoreThanHalfFull) {
  const auto t0 = Admission::Clock::now();
  for (int open : {8, 9}) {
    Admission a({16, 10s, 3s});
    std::vector<Pair> p(open);
    std::vector<Admission::Ticket*> t;
    for (int i = 0; i < open; ++i) t.push_back(a.enter(p[i].own.get(), t0));
    a.requestBegan(t[0]);
    const bool busy = open > 8;
    EXPECT_EQ(a.cutLate(t0 + 2900ms), 0u) << open;
    EXPECT_EQ(a.cutLate(t0 + 3100ms), busy ? size_t(open - 1) : 0u) << open << " open";
    EXPECT_EQ(a.cutLate(t0 + 10100ms), busy ? 0u : size_t(open - 1)) << open << " open";
    EXPECT_FALSE(p[0].cut()) << "a busy connection";
    for (int i = 1; i < open; ++i) EXPECT_TRUE(p[i].cutSoon()) << i;
    for (auto* k : t) a.leave(k);
  }
}

// The process keeps 32 descriptors and scans half of the rest, at most 512.
TEST(Admission, DescriptorLimitIsSharedWithScans) {
  struct Case {
    size_t descriptors;
    unsigned connections;
  } cases[] = {{0, 16}, {64, 16}, {256, 112}, {1024, 496}, {1056, 512}, {4096, 3552}, {65536, 4096}};
  for (const Case& c : cases) {
    unsigned n = http::connectionsWithin(c.descriptors);
    EXPECT_EQ(n, c.connections) << c.descriptors;
    if (c.descriptors >= 64) {
      EXPECT_GE(c.descriptors - n, std::min<size_t>(c.descriptors / 2, 512 + 32)) << c.descriptors << " left";
    }
  }
}
