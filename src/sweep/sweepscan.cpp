// The sweep as the scan controller runs it: real knocks, neighbour
// resolution, web probes and the system's ARP table.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <set>

#include "base/cancel.h"
#include "devices/store.h"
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

// The plan over the local networks, with the other known neighbours to confirm.
SweepPlan planWithKnown(const std::vector<localNet>& nets, const std::set<IPv4>& known) {
  SweepPlan plan = sweepPlan(nets, fullSweepWanted());
  std::set<IPv4> planned(plan.resolve.begin(), plan.resolve.end());
  planned.insert(plan.knock.begin(), plan.knock.end());
  for (const IPv4& ip : known)
    if (!planned.count(ip)) plan.confirm.push_back(ip);
  return plan;
}

}  // namespace

std::string sweepScan(CancelContext& ctx, Store& store, const Progress& progress,
                      const std::function<void()>& listened) {
  static std::atomic<unsigned> sweeps{0};  // numbers the sweeps of this process
  const unsigned sweep = ++sweeps;
  const auto began = std::chrono::steady_clock::now();
  const std::vector<localNet> nets = localNets();
  const std::vector<IPv4> knownList = knownNeighbours(store.Addresses(), nets);
  const std::set<IPv4> known(knownList.begin(), knownList.end());
  const SweepPlan plan = planWithKnown(nets, known);
  SweepDeps deps;
  deps.start = startKnock;
  deps.finish = finishKnock;
  deps.probe = [sweep](CancelContext& c, Store& s, const IPv4& ip, int port) { webInfo(c, s, ip, port, sweep); };
  // The neighbours the sweep asked about count only when they answered it;
  // stopped before its knocks, only the devices known before it began, as in
  // a quick scan.
  std::set<IPv4> asked(plan.resolve.begin(), plan.resolve.end());
  asked.insert(plan.confirm.begin(), plan.confirm.end());
  deps.arp = [&asked, began](Store& s, const std::set<IPv4>& answered) {
    mergeSwept(s, timedArpTable(s.wire()), asked, began, answered);
  };
  deps.arpUnswept = [&known, began](Store& s) { mergeSwept(s, timedArpTable(s.wire()), known, began, {}); };
  deps.descriptorsLeft = descriptorsLeft;
  deps.neighbourRefusals = neighbourRefusals;
  ResolveDeps resolve;
  resolve.send = discardSender();
  // Each reading also goes to the wire log, where two devices answering at
  // one address show as the entry flips.
  resolve.resolved = [&wire = store.wire()] {
    timedArpTable(wire);
    return resolvedNeighbours();
  };
  resolve.tableUse = neighbourTableUse;
  return runPlannedSweep(ctx, store, progress, plan, deps, resolve, listened);
}
