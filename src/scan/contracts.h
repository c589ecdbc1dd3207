#pragma once
// The producers one scan runs; the program sets the real ones (see
// app/hooks.h), tests their own.
#include "devices/producer.h"

struct ScanHooks {
  Listener mdns;  // multicast DNS
  Listener wsd;   // WS-Discovery
  Listener ssdp;  // SSDP / UPnP
  Sweep sweep;    // deep scan's second phase
  ArpMerge arp;   // quick scan's second phase
};
