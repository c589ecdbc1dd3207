// The producers that a scan of the program runs.
#include "scan/contracts.h"
#include "sweep/sweep.h"

ScanHooks productionHooks() {
  ScanHooks h;
  h.mdns = [](CancelContext&, Store&) {};
  h.wsd = [](CancelContext&, Store&) {};
  h.ssdp = [](CancelContext&, Store&) {};
  h.sweep = sweepScan;
  h.arp = [](Store&) {};
  return h;
}
