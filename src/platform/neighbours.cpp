#include "platform/neighbours.h"

std::string neighbourTableText(const std::vector<NeighbourEntry>& entries) {
  std::string out = "IP address       HW type     Flags       HW address            Mask     Device\n";
  for (const NeighbourEntry& e : entries) {
    if (!e.complete || e.hardware.empty()) continue;
    out += ipText(e.ip) + "  0x1  0x2  " + e.hardware + "  *  -\n";
  }
  return out;
}
