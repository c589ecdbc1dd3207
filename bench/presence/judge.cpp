// Times the presence bookkeeping a finished scan adds, at the store's bound
// of 8,192 devices: judgeScan (Store::Judge with the quick or deep scan's
// choice of the devices it could have seen) beside Store::List, the copy
// every changed state answer takes. Prints the median and p99 wall time per
// call of each. No network is used.
//
// The devices: one in four announces itself (Bonjour, UPnP), the others were
// found by the sweep and the ARP table; the quick scan's neighbour check
// vouches for every one of those.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "devices/producer.h"
#include "devices/store.h"
#include "scan/presence.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Figures {
  double median, p99;  // microseconds
};

// The median and p99 wall time of `rounds` calls of `f`.
Figures timeCalls(int rounds, const std::function<void()>& f) {
  std::vector<double> t;
  t.reserve(rounds);
  for (int i = 0; i < rounds; ++i) {
    const auto t0 = Clock::now();
    f();
    t.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  std::sort(t.begin(), t.end());
  return {t[t.size() / 2], t[std::min(t.size() - 1, t.size() * 99 / 100)]};
}

IPv4 address(int i) { return ipFromValue(ipValue(IPv4{198, 18, 32, 0}) + i); }

// n devices as scans give them; returns the addresses the neighbour check vouches for.
std::set<IPv4> fill(Store& store, int n) {
  std::set<IPv4> checked;
  for (int i = 0; i < n; ++i) {
    const bool announces = i % 4 == 0;
    store.Update(address(i), [&](Device& d) {
      d.SetName("Device " + std::to_string(i), announces ? 3 : 1);
      d.MAC = "02:00:c6:12:" + std::to_string(10 + i / 256 % 90) + ":" + std::to_string(10 + i % 90);
      if (announces) {
        d.AddVia(i % 8 ? "Bonjour" : "UPnP");
        d.AddKind("AV");
      } else {
        d.AddVia("Port scan");
        d.AddVia("ARP table");
        d.AddPort(80);
      }
    }, Proof::ownAddress);
    if (!announces) checked.insert(address(i));
  }
  return checked;
}

void print(const char* what, const Figures& f, const Figures& ref) {
  std::printf("  %-52s %9.1f %9.1f   %5.2fx List()\n", what, f.median, f.p99, f.median / ref.median);
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : int(Store::maxDevices);
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 2001;
  Store store;
  NeighbourSighting sighting;
  sighting.judged = fill(store, n);
  const size_t held = store.List().size();
  const WallTime at = std::chrono::system_clock::now();
  size_t sink = 0;

  // A scan that sighted every device (all moved past version 0), one that
  // sighted none (nothing moved past the version now): the second keeps them
  // missing, then gone, from its third call on.
  const Figures quickAll = timeCalls(rounds, [&] { judgeScan(store, 0, false, sighting, at); });
  const uint64_t now = store.version();
  const Figures quickNone = timeCalls(rounds, [&] { judgeScan(store, now, false, sighting, at); });
  const Figures deepNone = timeCalls(rounds, [&] { judgeScan(store, now, true, sighting, at); });
  const Figures deepAll = timeCalls(rounds, [&] { judgeScan(store, 0, true, sighting, at); });
  const Figures loop = timeCalls(rounds, [&] { store.Judge(0, [](const Device&) { return false; }, at); });
  const Figures list = timeCalls(std::max(rounds / 10, 21), [&] { sink += store.List().size(); });
  size_t gone = 0;
  judgeScan(store, store.version(), true, sighting, at);
  judgeScan(store, store.version(), true, sighting, at);
  for (const Device& d : store.List()) gone += d.GoneSince != WallTime{};

  std::printf("%zu devices in the store (%d asked), %zu vouched for by the neighbour check; %d calls each "
              "(List: %d)\n", held, n, sighting.judged.size(), rounds, std::max(rounds / 10, 21));
  std::printf("  %-52s %9s %9s\n", "per call, microseconds", "median", "p99");
  print("judgeScan, quick scan that sighted every device", quickAll, list);
  print("judgeScan, quick scan that sighted none", quickNone, list);
  print("judgeScan, deep scan that sighted every device", deepAll, list);
  print("judgeScan, deep scan that sighted none", deepNone, list);
  print("Store::Judge judging nothing (the walk and its lock)", loop, list);
  print("Store::List (the copy a changed state answer takes)", list, list);
  std::printf("after two deep scans that sighted none: %zu of %zu gone\n", gone, held);
  return sink == 0;
}
