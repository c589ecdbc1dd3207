#pragma once
// The producers one scan runs; the program sets the real ones (see
// app/hooks.h), tests their own.
#include "devices/producer.h"

struct ScanHooks {
  Listener mdns;  // multicast DNS
  Listener wsd;   // WS-Discovery
  Listener ssdp;  // SSDP / UPnP
  Sweep sweep;    // deep scan: resolution while listening, then the knocks
  NeighbourCheck neighbours;  // quick scan: the known neighbours, while listening
  ArpMerge arp;   // quick scan's second phase
};
