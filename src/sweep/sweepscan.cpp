// The sweep as the scan controller runs it: real knocks, neighbour
// resolution, web probes and the system's ARP table.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "base/cancel.h"
#include "sweep/arp.h"
#include "sweep/resolve.h"
#include "sweep/sweep.h"
#include "sweep/webprobe.h"

namespace {

// Tests and benchmarks compare the shortcut with knocking every candidate.
bool fullSweepWanted() {
  const char* v = std::getenv("VANTIRO_FULL_SWEEP");
  return v && std::strcmp(v, "1") == 0;
}

}  // namespace

void sweepScan(CancelContext& ctx, Store& store, const Progress& progress) {
  static std::atomic<unsigned> sweeps{0};  // numbers the sweeps of this process
  const unsigned sweep = ++sweeps;
  SweepDeps deps;
  deps.start = startKnock;
  deps.finish = finishKnock;
  deps.probe = [sweep](CancelContext& c, Store& s, const IPv4& ip, int port) { webInfo(c, s, ip, port, sweep); };
  deps.arp = [](Store& s) { readARP(s); };
  ResolveDeps resolve;
  resolve.send = discardSender();
  resolve.resolved = resolvedNeighbours;
  runPlannedSweep(ctx, store, progress, sweepPlan(localNets(), fullSweepWanted()), deps, resolve);
}
