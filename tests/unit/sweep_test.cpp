#include <gtest/gtest.h>

#include <atomic>
#include <algorithm>
#include <map>
#include <set>
#include <mutex>
#include <thread>
#include <time.h>

#include "loopback.h"
#include "net_fixtures.h"
#include "base/cancel.h"
#include "net/json.h"
#include "sweep/budget.h"
#include "sweep/confirm.h"
#include "sweep/sweep.h"

TEST(HostsOf, CandidateTable) {
  struct Case {
    const char* ip;
    const char* mask;
    size_t count;
    const char* first;
    const char* last;
  } cases[] = {
      {"192.168.1.10", "255.255.255.0", 253, "192.168.1.1", "192.168.1.254"},
      {"10.1.37.5", "255.255.0.0", 1021, "10.1.36.1", "10.1.39.254"},    // cut to the /22 around the address
      {"10.200.3.4", "255.0.0.0", 1021, "10.200.0.1", "10.200.3.254"},   // /8 too
      {"198.18.4.1", "255.255.252.0", 1021, "198.18.4.2", "198.18.7.254"},
      {"192.168.1.1", "255.255.255.252", 1, "192.168.1.2", "192.168.1.2"},  // /30: the middle two, less our own
      {"192.168.1.4", "255.255.255.252", 2, "192.168.1.5", "192.168.1.6"},  // own address is the network: both middles
      {"192.168.1.4", "255.255.255.254", 0, nullptr, nullptr},             // /31
      {"192.168.1.4", "255.255.255.255", 0, nullptr, nullptr},             // /32
      {"192.168.1.4", "255.0.255.0", 0, nullptr, nullptr},                 // not canonical
      {"192.168.1.4", "0.255.255.255", 0, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.ip) + "/" + c.mask);
    auto hosts = hostsOf(lan("en0", c.ip, c.mask));
    ASSERT_EQ(hosts.size(), c.count);
    if (!c.count) continue;
    EXPECT_EQ(ipText(hosts.front()), c.first);
    EXPECT_EQ(ipText(hosts.back()), c.last);
    EXPECT_TRUE(std::is_sorted(hosts.begin(), hosts.end()));
    EXPECT_EQ(std::count(hosts.begin(), hosts.end(), ip4(c.ip)), 0);
  }
  // The /16 case skips exactly the block's first and last address and our own.
  auto wide = hostsOf(lan("en0", "10.1.37.5", "255.255.0.0"));
  EXPECT_EQ(std::count(wide.begin(), wide.end(), ip4("10.1.36.0")), 0);
  EXPECT_EQ(std::count(wide.begin(), wide.end(), ip4("10.1.39.255")), 0);
  EXPECT_EQ(std::count(wide.begin(), wide.end(), ip4("10.1.37.4")), 1);
  EXPECT_EQ(std::count(wide.begin(), wide.end(), ip4("10.1.37.6")), 1);
}

TEST(SweepAddresses, OnceEachWithoutLinkLocalInFirstSeenOrder) {
  auto list = sweepAddresses({lan("en0", "192.168.1.10", "255.255.255.0"),
                              lan("en5", "169.254.7.8", "255.255.0.0"),
                              lan("en1", "192.168.1.11", "255.255.255.0"),
                              lan("en2", "10.0.0.1", "255.255.255.252")});
  // en0's 253 (without .10), then .10 from en1 (its own .11 was already listed), then 10.0.0.2.
  ASSERT_EQ(list.size(), 253u + 1 + 1);
  EXPECT_EQ(ipText(list[0]), "192.168.1.1");
  EXPECT_EQ(ipText(list[252]), "192.168.1.254");
  EXPECT_EQ(ipText(list[253]), "192.168.1.10");
  EXPECT_EQ(ipText(list[254]), "10.0.0.2");
  for (const auto& a : list) EXPECT_NE(a[0], 169);
}
namespace {

// A sweep over fake knocks: `answer` decides each (address, port).
struct FakeNet {
  std::function<KnockOutcome(const IPv4&, int)> answer;
  std::mutex mu;
  std::vector<std::pair<IPv4, int>> probes;
  std::vector<std::pair<int, int>> progress;
  int arpMerges = 0;
  std::set<IPv4> answered;  // as the merge was given them
  std::atomic<int> knocks{0};

  SweepDeps deps() {
    SweepDeps d;
    d.start = [this](const IPv4& ip, int port) -> KnockStart {
      ++knocks;
      return answer(ip, port);  // every outcome known at once
    };
    d.probe = [this](CancelContext&, Store&, const IPv4& ip, int port) {
      std::lock_guard<std::mutex> l(mu);
      probes.push_back({ip, port});
    };
    d.arp = [this](Store&, const std::set<IPv4>& a) {
      ++arpMerges;
      answered = a;
    };
    return d;
  }
  Progress report() {
    return [this](int done, int total) { progress.push_back({done, total}); };  // called under the sweep's lock
  }
};

KnockOutcome open() { return KnockOutcome::accepted; }
KnockOutcome refused() { return KnockOutcome::refused; }
KnockOutcome silent() { return KnockOutcome::silent; }

}  // namespace

TEST(Sweep, ProgressEveryFiftyAndAtTheEnd) {
  FakeNet f;
  f.answer = [](const IPv4&, int) { return silent(); };
  CancelContext ctx;
  Store store;
  runSweep(ctx, store, f.report(), hostsOf(lan("en0", "192.168.1.10", "255.255.255.0")), f.deps());
  ASSERT_EQ(f.progress.size(), 42u);  // 0 at once, then 50, 100, ..., 2000, 2024
  for (size_t i = 0; i < 41; ++i) EXPECT_EQ(f.progress[i], std::make_pair(int(50 * i), 2024));
  EXPECT_EQ(f.progress.back(), std::make_pair(2024, 2024));
  EXPECT_EQ(f.knocks, 2024);
  EXPECT_EQ(f.arpMerges, 1);
  EXPECT_TRUE(store.List().empty());  // silence records nothing
}

TEST(Sweep, EachAnswerChangesTheDevice) {
  FakeNet f;
  f.answer = [](const IPv4& ip, int port) {
    switch (ip[3]) {
      case 1: return refused();                                      // refuses every port
      case 2: return port == 22 ? open() : refused();
      case 3: return port == 554 || port == 80 ? open() : silent();
      case 4: return port == 8080 || port == 9100 || port == 5960 ? open() : refused();
      default: return silent();
    }
  };
  CancelContext ctx;
  Store store;
  runSweep(ctx, store, f.report(), hostsOf(lan("en0", "192.168.9.10", "255.255.255.0")), f.deps(), 7);
  auto list = store.List();
  ASSERT_EQ(list.size(), 4u);
  auto find = [&](const char* ip) {
    for (const auto& d : list)
      if (d.IP == ip) return d;
    ADD_FAILURE() << ip;
    return Device{};
  };
  Device refusing = find("192.168.9.1");
  EXPECT_EQ(refusing.Via, std::vector<std::string>{"Port scan"});
  EXPECT_TRUE(refusing.Ports.empty() && refusing.Kinds.empty() && refusing.Services.empty());

  Device ssh = find("192.168.9.2");
  EXPECT_EQ(ssh.Via, std::vector<std::string>{"Port scan"});
  EXPECT_EQ(ssh.Ports, std::vector<int>{22});
  EXPECT_TRUE(ssh.Kinds.empty());
  ASSERT_EQ(ssh.Services.size(), 1u);
  EXPECT_EQ(ssh.Services[0].Type, "tcp/22");
  EXPECT_EQ(ssh.Services[0].Name, "SSH");
  EXPECT_EQ(ssh.Services[0].Port, 22);

  Device cam = find("192.168.9.3");
  EXPECT_EQ(cam.Ports, (std::vector<int>{80, 554}));
  EXPECT_EQ(cam.Kinds, std::vector<std::string>{"Camera"});
  ASSERT_EQ(cam.Services.size(), 2u);
  EXPECT_EQ(cam.Services[1].Type, "tcp/554");
  EXPECT_EQ(cam.Services[1].Name, "RTSP video");

  Device multi = find("192.168.9.4");
  EXPECT_EQ(multi.Ports, (std::vector<int>{5960, 8080, 9100}));  // ascending whatever the knock order
  EXPECT_EQ(multi.Kinds.size(), 2u);  // knocks of one host run side by side: either order
  EXPECT_NE(std::find(multi.Kinds.begin(), multi.Kinds.end(), "Printer"), multi.Kinds.end());
  EXPECT_NE(std::find(multi.Kinds.begin(), multi.Kinds.end(), "NDI"), multi.Kinds.end());
  EXPECT_EQ(multi.Via, std::vector<std::string>{"Port scan"});
  ASSERT_EQ(multi.Services.size(), 3u);

  // Web probes ran for the open web ports only: 80 on .3 and 8080 on .4.
  std::sort(f.probes.begin(), f.probes.end());
  ASSERT_EQ(f.probes.size(), 2u);
  EXPECT_EQ(f.probes[0], std::make_pair(ip4("192.168.9.3"), 80));
  EXPECT_EQ(f.probes[1], std::make_pair(ip4("192.168.9.4"), 8080));

  // The merge learns which addresses answered a knock, refusals included.
  EXPECT_EQ(f.answered, (std::set<IPv4>{ip4("192.168.9.1"), ip4("192.168.9.2"), ip4("192.168.9.3"),
                                        ip4("192.168.9.4")}));
}

TEST(Sweep, StopStartsNoFurtherKnockAndStillMergesARP) {
  FakeNet f;
  CancelContext ctx;
  f.answer = [&](const IPv4&, int) {
    if (f.knocks == 300) ctx.cancel();
    return silent();
  };
  Store store;
  runSweep(ctx, store, f.report(), hostsOf(lan("en0", "10.1.37.5", "255.255.0.0")), f.deps(), 20);
  EXPECT_LE(f.knocks, 300 + 20);  // only those already taken by a slot ran
  EXPECT_EQ(f.arpMerges, 1);
  ASSERT_FALSE(f.progress.empty());
  EXPECT_LT(f.progress.back().first, f.progress.back().second);
  EXPECT_EQ(f.progress.back().second, 1021 * 8);
  for (size_t i = 1; i < f.progress.size(); ++i) EXPECT_LT(f.progress[i - 1].first, f.progress[i].first);
}

TEST(Sweep, NoAddressesOnlyMergesARP) {
  FakeNet f;
  f.answer = [](const IPv4&, int) { return open(); };
  CancelContext ctx;
  Store store;
  runSweep(ctx, store, f.report(), sweepAddresses({lan("en5", "169.254.1.1", "255.255.0.0"),
                                                   lan("en0", "192.168.1.4", "255.255.255.255")}),
           f.deps());
  EXPECT_EQ(f.knocks, 0);
  EXPECT_TRUE(f.progress.empty());
  EXPECT_EQ(f.arpMerges, 1);
}

namespace {

// Stand-ins for knocks in flight: a listening socket never becomes writable
// (silence until the time-out), a UDP socket is writable at once (an answer).
SocketFd silentKnock() {
  int port = 0;
  return loopbackListener(port, 1);
}
SocketFd answeringKnock() { return net::openDatagram().release(); }

}  // namespace

// Knocks that wait, silent or answered, within the slots.
TEST(Sweep, WaitsOnKnocksInFlightWithinTheSlots) {
  std::mutex mu;
  int outstanding = 0, peak = 0, timedOut = 0, started = 0;
  SweepDeps d;
  d.timeout = std::chrono::milliseconds(5);
  d.start = [&](const IPv4& ip, int) -> KnockStart {
    const SocketFd s = ip[3] == 7 ? answeringKnock() : silentKnock();
    if (s == net::invalidSocket) return KnockOutcome::silent;
    std::lock_guard<std::mutex> l(mu);
    ++started;
    peak = std::max(peak, ++outstanding);
    return KnockPending{s};
  };
  d.finish = [&](SocketFd fd, bool ready) {
    std::lock_guard<std::mutex> l(mu);
    --outstanding;
    if (!ready) ++timedOut;
    closeSocket(fd);
    return ready ? KnockOutcome::accepted : KnockOutcome::silent;
  };
  std::vector<std::pair<int, int>> progress;
  CancelContext ctx;
  Store store;
  runSweep(ctx, store, [&](int done, int total) { progress.push_back({done, total}); },
           hostsOf(lan("en0", "192.168.1.10", "255.255.255.0")), d, 200);
  EXPECT_EQ(peak, 200);
  EXPECT_EQ(outstanding, 0);
  EXPECT_EQ(started, 2024);
  EXPECT_EQ(timedOut, 2024 - 8);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), std::make_pair(2024, 2024));
  auto list = store.List();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].IP, "192.168.1.7");
  EXPECT_EQ(list[0].Ports, (std::vector<int>{22, 23, 80, 443, 554, 5960, 8080, 9100}));
}

TEST(Sweep, StopEndsKnocksInFlightAndWaitsForProbes) {
  std::mutex mu;
  std::atomic<int> outstanding{0};
  std::atomic<bool> probeEnded{false};
  CancelContext ctx;
  SweepDeps d;
  d.timeout = std::chrono::seconds(30);
  d.start = [&](const IPv4& ip, int port) -> KnockStart {
    if (ip[3] == 1 && port == 80) return KnockOutcome::accepted;  // a web port: its probe waits for the stop
    const SocketFd s = silentKnock();
    if (s == net::invalidSocket) return KnockOutcome::silent;
    ++outstanding;
    return KnockPending{s};
  };
  d.finish = [&](SocketFd fd, bool) {
    std::lock_guard<std::mutex> l(mu);
    --outstanding;
    closeSocket(fd);
    return KnockOutcome::silent;
  };
  d.probe = [&](CancelContext& c, Store&, const IPv4&, int) {
    c.waitFor(std::chrono::seconds(30));
    probeEnded = true;
  };
  int arp = 0;
  d.arp = [&](Store&, const std::set<IPv4>&) {
    EXPECT_TRUE(probeEnded);
    ++arp;
  };
  // The stop comes once every slot is taken (199 silent knocks and the probe),
  // however slowly a busy machine gets there.
  std::thread stopper([&] {
    for (int i = 0; i < 2000 && outstanding.load() < 199; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ctx.cancel();
  });
  auto start = std::chrono::steady_clock::now();
  Store store;
  std::vector<std::pair<int, int>> progress;
  runSweep(ctx, store, [&](int done, int total) { progress.push_back({done, total}); },
           hostsOf(lan("en0", "192.168.1.10", "255.255.255.0")), d, 200);
  stopper.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));  // not the 30 s time-out
  EXPECT_EQ(outstanding, 0);
  EXPECT_EQ(arp, 1);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), std::make_pair(200, 2024));  // the 200 started knocks, no more
}

// After a stop, the sweep sleeps while a web probe winds down instead of
// spinning on the stop.
TEST(Sweep, StopWhileProbingDoesNotSpin) {
  CancelContext ctx;
  SweepDeps d;
  d.start = [](const IPv4& ip, int port) -> KnockStart {
    return ip[3] == 1 && port == 80 ? KnockOutcome::accepted : KnockOutcome::silent;
  };
  d.probe = [](CancelContext& c, Store&, const IPv4&, int) {
    c.waitFor(std::chrono::seconds(30));
    std::this_thread::sleep_for(std::chrono::milliseconds(600));  // a probe slow to end
  };
  d.arp = [](Store&, const std::set<IPv4>&) {};
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ctx.cancel();
  });
  timespec a{}, b{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &a);
  Store store;
  runSweep(ctx, store, nullptr, {ip4("192.168.1.1")}, d, 200);
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &b);
  stopper.join();
  double cpu = double(b.tv_sec - a.tv_sec) + double(b.tv_nsec - a.tv_nsec) / 1e9;
  EXPECT_LT(cpu, 0.2);  // a spin would burn most of the probe's 600 ms
}

namespace {

localNet withFlags(localNet n, unsigned flags) {
  n.Iface = std::make_shared<IfaceDesc>(IfaceDesc{n.Iface->name, 1, flags});
  return n;
}

// Resolution over a fake neighbour table in which `live` answer at once.
ResolveDeps fakeResolution(std::set<IPv4> live, bool failSend = false) {
  auto asked = std::make_shared<std::set<IPv4>>();
  ResolveDeps d;
  d.send = [asked, failSend](const IPv4& ip) {
    asked->insert(ip);
    return !failSend;
  };
  d.resolved = [asked, live]() -> std::optional<std::map<IPv4, std::string>> {
    std::map<IPv4, std::string> out;
    for (const IPv4& ip : *asked)
      if (live.count(ip)) out[ip] = "hardware of " + ipText(ip);
    return out;
  };
  d.pace = std::chrono::milliseconds(5);
  d.settle = std::chrono::milliseconds(20);
  d.poll = std::chrono::milliseconds(2);
  return d;
}

}  // namespace

TEST(SweepPlan, BroadcastNetworksResolveFirstOthersAreKnocked) {
  const localNet eth = withFlags(lan("en0", "192.168.1.10", "255.255.255.0"), ifaceUp | ifaceBroadcast);
  const localNet tun = withFlags(lan("utun0", "10.8.0.2", "255.255.255.252"), ifaceUp | ifacePointToPoint);
  const localNet noarp = withFlags(lan("wg0", "10.9.0.1", "255.255.255.0"), ifaceUp | ifaceBroadcast | ifaceNoArp);
  const localNet again = withFlags(lan("en1", "192.168.1.11", "255.255.255.0"), ifaceUp | ifaceBroadcast);
  struct Case {
    const char* what;
    std::vector<localNet> nets;
    bool full;
    size_t knock, resolve;
  } cases[] = {
      {"a LAN is resolved", {eth}, false, 0, 253},
      {"a tunnel and a link without ARP are knocked", {tun, noarp}, false, 0, 0},
      {"each address once, in the first network that has it", {eth, again}, false, 0, 254},
      {"the full sweep knocks everything", {eth, tun}, true, 254, 0},
  };
  cases[1].knock = hostsOf(tun).size() + hostsOf(noarp).size();
  for (const Case& c : cases) {
    SweepPlan plan = sweepPlan(c.nets, c.full);
    EXPECT_EQ(plan.knock.size(), c.knock) << c.what;
    EXPECT_EQ(plan.resolve.size(), c.resolve) << c.what;
    std::vector<IPv4> all = plan.knock;
    all.insert(all.end(), plan.resolve.begin(), plan.resolve.end());
    std::vector<IPv4> want = sweepAddresses(c.nets);
    std::sort(all.begin(), all.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(all, want) << c.what;
  }
}

// Knocking only the neighbours that resolve finds what knocking every
// candidate finds, where the others give no answer anyway.
TEST(Sweep, ResolvedNeighboursAloneGiveTheSameRecords) {
  const IPv4 base = ip4("192.168.9.0");
  std::set<IPv4> live;
  for (uint8_t last : {1, 2, 3, 4, 77, 200}) live.insert({base[0], base[1], base[2], last});
  auto answer = [live](const IPv4& ip, int port) {
    if (!live.count(ip)) return silent();
    return port == 80 || ip[3] % 2 ? open() : refused();
  };
  const std::vector<IPv4> candidates = hostsOf(lan("en0", "192.168.9.10", "255.255.255.0"));

  FakeNet full;
  full.answer = answer;
  CancelContext ctx;
  Store everyAddress;
  runSweep(ctx, everyAddress, full.report(), candidates, full.deps());

  FakeNet shortcut;
  shortcut.answer = answer;
  Store resolvedOnly;
  runPlannedSweep(ctx, resolvedOnly, shortcut.report(), SweepPlan{{}, candidates}, shortcut.deps(),
                  fakeResolution(live));
  EXPECT_EQ(shortcut.knocks, int(live.size() * 8));
  auto records = [](const Store& s) {
    std::vector<Device> list = s.List();
    for (Device& d : list) d.Seen = d.FirstSeen = {};  // when, not what
    return encodeJSON(devicesJSON(list));
  };
  EXPECT_EQ(records(resolvedOnly), records(everyAddress));
  EXPECT_EQ(shortcut.probes.size(), full.probes.size());
  EXPECT_EQ(shortcut.arpMerges, 1);
  ASSERT_FALSE(shortcut.progress.empty());
  EXPECT_EQ(shortcut.progress.back(), std::make_pair(2024, 2024));
  for (size_t i = 1; i < shortcut.progress.size(); ++i)
    EXPECT_LT(shortcut.progress[i - 1].first, shortcut.progress[i].first);
}

TEST(Sweep, UntrustedResolutionKnocksEveryCandidate) {
  const std::vector<IPv4> candidates = hostsOf(lan("en0", "192.168.9.10", "255.255.255.0"));
  struct Case {
    const char* what;
    std::set<IPv4> live;
    bool failSend;
  } cases[] = {
      {"a proxy answers for every address", std::set<IPv4>(candidates.begin(), candidates.end()), false},
      {"the datagrams cannot be sent", {}, true},
  };
  for (const Case& c : cases) {
    FakeNet f;
    f.answer = [](const IPv4&, int) { return refused(); };
    CancelContext ctx;
    Store store;
    runPlannedSweep(ctx, store, f.report(), SweepPlan{{}, candidates}, f.deps(), fakeResolution(c.live, c.failSend));
    EXPECT_EQ(f.knocks, 2024) << c.what;
    EXPECT_EQ(store.List().size(), 253u) << c.what;
    EXPECT_EQ(f.progress.back(), std::make_pair(2024, 2024)) << c.what;
  }
}

// The total shows at once, and candidates that give up count as done while
// later batches are still being resolved; a stop in that window shows how
// far the sweep got out of the whole total.
TEST(Sweep, ProgressShowsAtOnceAndMovesThroughResolution) {
  const std::vector<IPv4> candidates = hostsOf(lan("en0", "192.168.9.10", "255.255.255.0"));
  struct Case {
    const char* what;
    bool stopAfterFirstBatch;
  } cases[] = {{"a whole resolution", false}, {"stopped while resolving", true}};
  for (const Case& c : cases) {
    ResolveDeps r = fakeResolution({candidates[3], candidates[200]});
    r.batch = 64;
    r.pace = c.stopAfterFirstBatch ? std::chrono::milliseconds(10000) : std::chrono::milliseconds(300);
    r.settle = std::chrono::milliseconds(10);
    std::atomic<size_t> sent{0};
    r.send = [&sent, send = r.send](const IPv4& ip) {
      ++sent;
      return send(ip);
    };
    struct Report {
      int done, total;
      size_t sent;
    };
    std::vector<Report> seen;  // appended under the sweep's lock
    FakeNet f;
    f.answer = [](const IPv4&, int) { return refused(); };
    CancelContext ctx;
    std::thread stopper([&] {
      if (!c.stopAfterFirstBatch) return;
      while (sent.load() < 64) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the first batch has given up
      ctx.cancel();
    });
    Store store;
    runPlannedSweep(ctx, store, [&](int done, int total) { seen.push_back({done, total, sent.load()}); },
                    SweepPlan{{}, candidates}, f.deps(), r);
    stopper.join();
    ASSERT_FALSE(seen.empty()) << c.what;
    EXPECT_EQ(seen.front().done, 0) << c.what;
    for (const Report& s : seen) EXPECT_EQ(s.total, 2024) << c.what;
    const bool movedWhileResolving =
        std::any_of(seen.begin(), seen.end(), [&](const Report& s) { return s.done > 0 && s.sent < candidates.size(); });
    EXPECT_TRUE(movedWhileResolving) << c.what;
    if (c.stopAfterFirstBatch) {
      EXPECT_GE(seen.back().done, 450) << c.what;  // the first batch (64 x 8 knocks) is done, shown every 50
      EXPECT_LT(seen.back().done, 2024) << c.what;
    } else {
      EXPECT_EQ(seen.back().done, 2024) << c.what;
    }
  }
}

namespace {

// Knocks that each hold a socket while in flight; with more than
// `room` in flight no socket can be had, as with EMFILE. Host .7 answers on
// every port, the others stay silent until the time-out.
struct ScarceDescriptors {
  size_t room = 1000;
  std::mutex mu;
  size_t inFlight = 0, peak = 0, made = 0, unmade = 0;

  SweepDeps deps() {
    SweepDeps d;
    d.timeout = std::chrono::milliseconds(5);
    d.start = [this](const IPv4& ip, int) -> KnockStart {
      std::lock_guard<std::mutex> l(mu);
      const SocketFd s = inFlight >= room ? net::invalidSocket : ip[3] == 7 ? answeringKnock() : silentKnock();
      if (s == net::invalidSocket) {
        ++unmade;
        return KnockOutcome::unmade;
      }
      ++made;
      peak = std::max(peak, ++inFlight);
      return KnockPending{s};
    };
    d.finish = [this](SocketFd fd, bool ready) {
      std::lock_guard<std::mutex> l(mu);
      --inFlight;
      closeSocket(fd);
      return ready ? KnockOutcome::accepted : KnockOutcome::silent;
    };
    d.arp = [](Store&, const std::set<IPv4>&) {};
    return d;
  }
};

}  // namespace

// The knocks in flight stay within the descriptors left; a knock that could
// not get a socket is not recorded but made later; a sweep that cannot get
// any ends below its total and says why.
TEST(SweepDescriptors, KnocksStayWithinWhatIsLeft) {
  const std::vector<IPv4> hosts = hostsOf(lan("en0", "192.168.1.10", "255.255.255.240"));  // 13 addresses
  const size_t total = hosts.size() * 8;
  struct Case {
    const char* what;
    std::optional<size_t> left;  // descriptors left when the sweep begins
    size_t room;                 // sockets to be had at once
    size_t peakAtMost;
    bool finishes;
  } cases[] = {
      {"ten left beside the reserve", KnockBudget::reserved + 10, 1000, 10, true},
      {"others hold all but five", std::nullopt, 5, 5, true},
      {"no socket to be had", std::nullopt, 0, 0, false},
      {"nothing left beside the reserve", KnockBudget::reserved, 1000, 0, false},
  };
  for (const Case& c : cases) {
    ScarceDescriptors fds;
    fds.room = c.room;
    SweepDeps d = fds.deps();
    d.descriptorsLeft = [&c] { return c.left; };
    std::vector<std::pair<int, int>> progress;
    CancelContext ctx;
    Store store;
    const std::string why =
        runSweep(ctx, store, [&](int done, int t) { progress.push_back({done, t}); }, hosts, d);
    EXPECT_LE(fds.peak, c.peakAtMost) << c.what;
    ASSERT_FALSE(progress.empty()) << c.what;
    EXPECT_EQ(progress.back().second, int(total)) << c.what;
    if (c.finishes) {
      EXPECT_EQ(why, "") << c.what;
      EXPECT_EQ(fds.made, total) << c.what;
      EXPECT_EQ(progress.back().first, int(total)) << c.what;
      auto list = store.List();
      ASSERT_EQ(list.size(), 1u) << c.what;
      EXPECT_EQ(list[0].Ports, (std::vector<int>{22, 23, 80, 443, 554, 5960, 8080, 9100})) << c.what;
    } else {
      EXPECT_EQ(why, sweepOutOfDescriptors) << c.what;
      EXPECT_EQ(progress.back().first, 0) << c.what;  // nothing recorded as knocked
      EXPECT_TRUE(store.List().empty()) << c.what;
    }
  }
}

// A knock that timed out while the kernel refused neighbour entries may
// never have left, so it is made again; without refusals silence stands.
TEST(Sweep, KnockSilencedWhileNeighbourEntriesWereRefusedIsMadeAgain) {
  for (bool refusing : {true, false}) {
    std::mutex mu;
    std::map<int, int> tries;  // per port of .5
    std::atomic<uint64_t> refusals{0};
    SweepDeps d;
    d.timeout = std::chrono::milliseconds(50);  // beyond the 20 ms the count may be cached
    d.start = [&](const IPv4& ip, int port) -> KnockStart {
      if (ip[3] != 5) return KnockOutcome::refused;
      std::lock_guard<std::mutex> l(mu);
      if (tries[port]++ > 0) return KnockOutcome::accepted;
      if (refusing) ++refusals;  // the first SYN found no room in the table
      const SocketFd s = silentKnock();
      if (s == net::invalidSocket) return KnockOutcome::silent;
      return KnockPending{s};
    };
    d.finish = [&](SocketFd fd, bool) {
      closeSocket(fd);
      return KnockOutcome::silent;
    };
    d.arp = [](Store&, const std::set<IPv4>&) {};
    d.neighbourRefusals = [&] { return refusals.load(); };
    std::vector<std::pair<int, int>> progress;
    CancelContext ctx;
    Store store;
    runSweep(ctx, store, [&](int done, int t) { progress.push_back({done, t}); },
             hostsOf(lan("en0", "192.168.1.10", "255.255.255.240")), d);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back().first, progress.back().second);
    std::vector<int> ports;
    for (const Device& dev : store.List())
      if (dev.IP == "192.168.1.5") ports = dev.Ports;
    EXPECT_EQ(ports.size(), refusing ? 8u : 0u) << refusing;
    for (const auto& [port, n] : tries) EXPECT_EQ(n, refusing ? 2 : 1) << port;
  }
}

TEST(SweepPlan, KnownNeighboursAreThoseOfBroadcastNetworks) {
  const localNet eth = withFlags(lan("en0", "10.1.37.5", "255.255.0.0"), ifaceUp | ifaceBroadcast);
  const localNet tun = withFlags(lan("utun0", "10.8.0.2", "255.255.255.0"), ifaceUp | ifacePointToPoint);
  const localNet ll = withFlags(lan("en1", "169.254.7.7", "255.255.0.0"), ifaceUp | ifaceBroadcast);
  const std::vector<IPv4> known = {ip4("10.1.200.9"),  // the same /16, outside the /22 a sweep covers
                                   ip4("10.1.37.5"),   // this computer
                                   ip4("10.1.0.0"),    // the network's own address
                                   ip4("10.1.255.255"),  // its broadcast
                                   ip4("10.8.0.9"),    // behind a tunnel: no address resolution
                                   ip4("169.254.3.3"),  // self-assigned, on a broadcast link
                                   ip4("198.18.0.1"),  // on no local network
                                   ip4("10.1.0.20")};
  std::vector<std::string> got;
  for (const IPv4& ip : knownNeighbours(known, {eth, tun, ll})) got.push_back(ipText(ip));
  EXPECT_EQ(got, (std::vector<std::string>{"10.1.0.20", "10.1.200.9", "169.254.3.3"}));
}

// The sweep resolves while the listeners run and knocks only once they have
// ended; known neighbours outside the swept block are resolved, never knocked.
TEST(Sweep, KnocksWaitForTheListenersAndConfirmedNeighboursAreNotKnocked) {
  const IPv4 live = ip4("192.168.9.3"), silent = ip4("192.168.9.4"), known = ip4("192.168.200.7");
  FakeNet net;
  net.answer = [](const IPv4&, int port) { return port == 80 ? KnockOutcome::accepted : KnockOutcome::refused; };
  ResolveDeps resolve = fakeResolution({live, known});
  std::set<IPv4> sent;
  std::mutex sentMu;
  const auto send = resolve.send;
  resolve.send = [&](const IPv4& ip) {
    std::lock_guard<std::mutex> l(sentMu);
    sent.insert(ip);
    return send(ip);
  };
  int knocksWhileListening = -1;
  size_t sentWhileListening = 0;
  auto listened = [&] {
    for (int i = 0; i < 200; ++i) {
      {
        std::lock_guard<std::mutex> l(sentMu);
        if (sent.size() == 3) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    knocksWhileListening = net.knocks.load();
    std::lock_guard<std::mutex> l(sentMu);
    sentWhileListening = sent.size();
  };
  CancelContext ctx;
  Store store;
  SweepPlan plan;
  plan.resolve = {live, silent};
  plan.confirm = {known};
  runPlannedSweep(ctx, store, net.report(), plan, net.deps(), resolve, listened);
  EXPECT_EQ(sentWhileListening, 3u) << "resolution ran while the listeners did";
  EXPECT_EQ(knocksWhileListening, 0);
  EXPECT_EQ(net.knocks, 8) << "only the live candidate is knocked";
  EXPECT_EQ(net.answered, std::set<IPv4>{live});
  ASSERT_FALSE(net.progress.empty());
  EXPECT_EQ(net.progress.back(), std::make_pair(16, 16)) << "the known neighbour is not counted";
}

// The quick scan's check vouches for the known neighbours that answered and
// those that stayed silent, unless one hardware address answers for many.
TEST(NeighbourCheck, VouchesOnlyWhenTheAnswersCanBeTrusted) {
  std::vector<IPv4> candidates;
  std::set<IPv4> live;
  for (int i = 1; i <= 60; ++i) {
    candidates.push_back(IPv4{198, 18, 6, uint8_t(i)});
    if (i <= 58) live.insert(candidates.back());
  }
  CancelContext ctx;
  const auto began = std::chrono::steady_clock::now();
  ResolveDeps deps = fakeResolution(live);
  deps.knownHosts = true;  // nearly all of them answering is what known hosts do
  NeighbourSighting s = checkNeighbours(ctx, candidates, deps, began);
  EXPECT_EQ(s.began, began);
  EXPECT_EQ(s.asked.size(), 60u);
  EXPECT_EQ(s.judged.size(), 60u) << "58 answered, 2 silent";
  // A silent one whose entry the kernel would not ask about again (still
  // reachable from before, or permanent) can be told nothing of.
  const IPv4 held = candidates.back();
  s = checkNeighbours(ctx, candidates, deps, began, [held] { return std::set<IPv4>{held}; });
  EXPECT_EQ(s.judged.size(), 59u);
  EXPECT_FALSE(s.judged.count(held));

  deps.knownHosts = false;
  EXPECT_TRUE(checkNeighbours(ctx, candidates, deps, began).judged.empty()) << "nine in ten answering: a proxy";

  ResolveDeps proxy = fakeResolution(live);
  proxy.knownHosts = true;
  const auto table = proxy.resolved;
  proxy.resolved = [table]() -> std::optional<std::map<IPv4, std::string>> {
    auto t = table();
    if (t)
      for (auto& [ip, mac] : *t) mac = "02:00:00:00:00:99";  // one host answers for all
    return t;
  };
  s = checkNeighbours(ctx, candidates, proxy, began);
  EXPECT_EQ(s.asked.size(), 60u);
  EXPECT_TRUE(s.judged.empty());
}
