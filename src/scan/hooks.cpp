// The producers that a scan of the program runs.
#include "scan/contracts.h"

ScanHooks productionHooks() {
  ScanHooks h;
  h.mdns = [](CancelContext&, Store&) {};
  h.wsd = [](CancelContext&, Store&) {};
  h.ssdp = [](CancelContext&, Store&) {};
  h.sweep = [](CancelContext&, Store&, const Progress&) {};
  h.arp = [](Store&) {};
  return h;
}
