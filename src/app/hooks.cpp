// The producers that a scan of the program runs.
#include "app/hooks.h"
#include "discovery/mdns.h"
#include "discovery/ssdp.h"
#include "discovery/wsd.h"
#include "sweep/sweep.h"
#include "sweep/arp.h"
#include "sweep/confirm.h"

ScanHooks productionHooks() {
  ScanHooks h;
  h.mdns = mdnsScan;
  h.wsd = wsdScan;
  h.ssdp = ssdpScan;
  h.sweep = sweepScan;
  h.neighbours = checkKnownNeighbours;
  h.arp = mergeSighted;
  return h;
}
