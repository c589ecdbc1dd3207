// The sweep as the scan controller runs it: real knocks, web probes and the
// system's ARP table.
#include "scan/cancel.h"
#include "sweep/arp.h"
#include "sweep/sweep.h"
#include "sweep/webprobe.h"

void sweepScan(CancelContext& ctx, Store& store, const Progress& progress) {
  SweepDeps deps;
  deps.start = startKnock;
  deps.finish = finishKnock;
  deps.probe = [](CancelContext& c, Store& s, const IPv4& ip, int port) { webInfo(c, s, ip, port); };
  deps.arp = [](Store& s) { readARP(s); };
  runSweep(ctx, store, progress, sweepAddresses(localNets()), deps);
}
