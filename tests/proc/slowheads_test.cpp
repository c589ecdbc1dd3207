// The real program's connection budget against crowds of connections that
// never finish a request head, at a descriptor limit it cannot raise: a full
// server makes room for a genuine request by cutting the oldest head-less
// connection, it keeps descriptors free for scans at every limit, and heads
// are cut sooner while the server is more than half full.
#include <gtest/gtest.h>

#include <cerrno>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <vector>

#include "loopback.h"
#include "proc_util.h"

using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

namespace {

// Makes sure this test process may hold `n` descriptors.
void allowDescriptors(rlim_t n) {
  rlimit rl{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &rl), 0);
  if (rl.rlim_cur >= n) return;
  rl.rlim_cur = n;
  if (rl.rlim_max < n) rl.rlim_max = n;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &rl), 0) << "the test needs " << n << " descriptors";
}

// Connections that each send the start of a request head and then wait.
class HeadlessCrowd {
 public:
  // Opens n connections a millisecond apart; each sends its part of a head
  // once it is made (the listener's queue may hold it back a while).
  HeadlessCrowd(int port, int n) : sent_(n, false) {
    for (int i = 0; i < n; ++i) {
      socks_.emplace_back(loopbackConnect(port, true));
      opened_.push_back(clock_type::now());
      sendReady(0);
      std::this_thread::sleep_for(1ms);
    }
  }

  // Sends to every connection made by now, waiting up to `limit` for the rest.
  void sendReady(int waitMs) {
    std::vector<pollfd> p;
    std::vector<size_t> which;
    for (size_t i = 0; i < socks_.size(); ++i)
      if (!sent_[i] && socks_[i].fd >= 0) {
        p.push_back({socks_[i].fd, POLLOUT, 0});
        which.push_back(i);
      }
    if (p.empty() || poll(p.data(), p.size(), waitMs) <= 0) return;
    static const std::string part = "GET /hello HTTP/1.1\r\nHost: 127.0.0.1:1\r\n";
    for (size_t k = 0; k < p.size(); ++k)
      if (p[k].revents & POLLOUT)
        sent_[which[k]] = send(p[k].fd, part.data(), part.size(), MSG_NOSIGNAL) == ssize_t(part.size());
  }

  // Whether the server has ended connection i (read end or reset).
  bool ended(size_t i) const {
    char c;
    ssize_t n = recv(socks_[i].fd, &c, 1, MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
  }
  clock_type::time_point opened(size_t i) const { return opened_[i]; }
  size_t size() const { return socks_.size(); }

 private:
  std::vector<Socket> socks_;
  std::vector<clock_type::time_point> opened_;
  std::vector<bool> sent_;
};

const std::string hello = "GET /hello HTTP/1.1\r\nHost: 127.0.0.1:1\r\nConnection: close\r\n\r\n";

}  // namespace

// More head-less connections than the server takes, at a hard limit of 256
// and of 1,024 descriptors. A genuine request is answered at once, not after
// some of the crowd's heads run out of time (10 s); and the program leaves
// at least 96 descriptors unused, room for a scan's knocks and fetches.
TEST(SlowHeads, FullServerMakesRoomAndLeavesDescriptorsForScans) {
  struct Case {
    long limit;
    int crowd;
  } cases[] = {{256, 300}, {1024, 700}};
  allowDescriptors(1024);
  for (const Case& c : cases) {
    proc::Running r({"--no-browser", "--port", "0"}, c.limit, true);
    ASSERT_TRUE(r.b.ok) << r.child.err;
    HeadlessCrowd crowd(r.b.port, c.crowd);
    for (auto until = clock_type::now() + 1s; clock_type::now() < until;) crowd.sendReady(100);
    long heldBefore = proc::descriptorCount(r.child.pid);

    auto x = proc::exchange(r.b.port, hello, 5s);
    EXPECT_EQ(x.reply.status, 200) << "limit " << c.limit << ": a genuine request beside " << c.crowd
                                   << " slow heads, gave up after " << x.took.count() << " ms";
    EXPECT_EQ(x.reply.body, "ok");
    long heldAfter = proc::descriptorCount(r.child.pid);
    EXPECT_LE(heldBefore, c.limit - 96) << "limit " << c.limit << ": descriptors the program holds";
    EXPECT_LE(heldAfter, c.limit - 96) << "limit " << c.limit;
    std::cout << "limit " << c.limit << ", " << c.crowd << " slow heads: genuine request answered "
              << x.reply.status << " after " << x.took.count() << " ms; the program holds " << heldBefore << ", then "
              << heldAfter << " descriptors\n";
  }
}

// With the server more than half full of head-less connections, a head
// gets less time than the usual 10 s: the first hundred connections are cut
// within 7 s of being opened. At a limit of 1,024 the server takes 496
// connections, so it is busy above 248; the crowd of 400 keeps it so while
// the first hundred are cut one by one (a crowd of 300 fell below half once
// about 52 were cut, and the rest then had the usual 10 s, whenever a loaded
// machine spread the first hundred's deadlines over more than one check).
TEST(SlowHeads, HeadsAreCutSoonerWhileServerIsBusy) {
  allowDescriptors(1024);
  proc::Running r({"--no-browser", "--port", "0"}, 1024, true);
  ASSERT_TRUE(r.b.ok) << r.child.err;
  HeadlessCrowd crowd(r.b.port, 400);
  const auto until = crowd.opened(99) + 7s;
  size_t cut = 0;
  while (clock_type::now() < until) {
    crowd.sendReady(100);
    cut = 0;
    for (size_t i = 0; i < 100; ++i) cut += crowd.ended(i);
    if (cut == 100) break;
  }
  EXPECT_EQ(cut, 100u) << "of the first 100 slow heads, cut within 7 s";
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - crowd.opened(0));
  std::cout << cut << " of the first 100 slow heads cut, " << took.count() << " ms after the first was opened\n";
  auto x = proc::exchange(r.b.port, hello, 5s);
  EXPECT_EQ(x.reply.status, 200);
}
