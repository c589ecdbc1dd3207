// The producers that a scan of the program runs.
#include "app/hooks.h"
#include "discovery/mdns.h"
#include "discovery/ssdp.h"
#include "discovery/wsd.h"
#include "sweep/sweep.h"
#include "sweep/arp.h"

ScanHooks productionHooks() {
  ScanHooks h;
  h.mdns = mdnsScan;
  h.wsd = wsdScan;
  h.ssdp = ssdpScan;
  h.sweep = sweepScan;
  h.arp = readARP;
  return h;
}
