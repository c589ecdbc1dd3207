#pragma once
// Which devices a finished scan could have seen, and its verdict on them.
//
// A deep scan could have seen every device: it listens, resolves and knocks.
// A quick scan only listens and checks the known neighbours, so it judges the
// devices that announce themselves to discovery and those its neighbour check
// can vouch for (they answered, or stayed silent while the answers could be
// trusted); a device found only by knocks that the check cannot vouch for
// (one behind proxy ARP, one on a network without address resolution) is
// left to deep scans.
//
// Thread rule: call from the scan's thread once it has ended; the store
// guards itself.
#include <cstdint>

#include "devices/producer.h"
#include "platform/timetext.h"

class Store;

// Whether a quick scan with this neighbour check could have seen `d`.
bool quickScanSees(const struct Device& d, const NeighbourSighting& sighting);

// Applies the verdict of a scan that began when the store was at version
// `before` and ended at `at`.
void judgeScan(Store& store, uint64_t before, bool deep, const NeighbourSighting& sighting, WallTime at);
