// The sweep as the scan controller runs it: real knocks, web probes and the
// system's ARP table.
#include <atomic>

#include "base/cancel.h"
#include "sweep/arp.h"
#include "sweep/sweep.h"
#include "sweep/webprobe.h"

void sweepScan(CancelContext& ctx, Store& store, const Progress& progress) {
  static std::atomic<unsigned> sweeps{0};  // numbers the sweeps of this process
  const unsigned sweep = ++sweeps;
  SweepDeps deps;
  deps.start = startKnock;
  deps.finish = finishKnock;
  deps.probe = [sweep](CancelContext& c, Store& s, const IPv4& ip, int port) { webInfo(c, s, ip, port, sweep); };
  deps.arp = [](Store& s) { readARP(s); };
  runSweep(ctx, store, progress, sweepAddresses(localNets()), deps);
}
