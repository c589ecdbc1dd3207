#include "scan/presence.h"

#include "devices/presence.h"
#include "devices/store.h"

bool quickScanSees(const Device& d, const NeighbourSighting& sighting) {
  if (announcesItself(d)) return true;
  const std::optional<IPv4> ip = parseIPv4(d.IP);
  return ip && sighting.judged.count(*ip) > 0;
}

void judgeScan(Store& store, uint64_t before, bool deep, const NeighbourSighting& sighting, WallTime at) {
  store.Judge(before, [&](const Device& d) { return deep || quickScanSees(d, sighting); }, at);
}
