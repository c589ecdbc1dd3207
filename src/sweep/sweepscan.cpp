// The sweep as the scan controller runs it: real knocks, neighbour
// resolution, web probes and the system's ARP table.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <set>

#include "base/cancel.h"
#include "platform/neighbours.h"
#include "platform/platform.h"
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

uint64_t neighbourRefusals() {
  const std::optional<NeighbourTableUse> use = neighbourTableUse();
  return use ? use->refused : 0;
}

}  // namespace

std::string sweepScan(CancelContext& ctx, Store& store, const Progress& progress) {
  static std::atomic<unsigned> sweeps{0};  // numbers the sweeps of this process
  const unsigned sweep = ++sweeps;
  const auto began = std::chrono::steady_clock::now();
  const SweepPlan plan = sweepPlan(localNets(), fullSweepWanted());
  SweepDeps deps;
  deps.start = startKnock;
  deps.finish = finishKnock;
  deps.probe = [sweep](CancelContext& c, Store& s, const IPv4& ip, int port) { webInfo(c, s, ip, port, sweep); };
  // The neighbours the sweep asked about count only when they answered it.
  const std::set<IPv4> asked(plan.resolve.begin(), plan.resolve.end());
  deps.arp = [&asked, began](Store& s, const std::set<IPv4>& answered) {
    mergeARP(s, sweptTable(timedArpTable(), asked, began, answered));
  };
  deps.descriptorsLeft = descriptorsLeft;
  deps.neighbourRefusals = neighbourRefusals;
  ResolveDeps resolve;
  resolve.send = discardSender();
  resolve.resolved = resolvedNeighbours;
  resolve.tableUse = neighbourTableUse;
  return runPlannedSweep(ctx, store, progress, plan, deps, resolve);
}
