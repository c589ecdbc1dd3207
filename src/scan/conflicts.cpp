#include "scan/conflicts.h"

#include "devices/store.h"

void applyConflicts(Store& store) {
  const auto conflicts = store.wire().facts().conflicts;
  const auto holds = [&conflicts](const Device& d) {
    const std::optional<IPv4> ip = parseIPv4(d.IP);
    const auto it = ip ? conflicts.find(*ip) : conflicts.end();
    return it == conflicts.end() ? d.MACs.empty() : d.MACs == it->second;
  };
  for (const IPv4& ip : store.Addresses([&holds](const Device& d) { return !holds(d); })) {
    const auto it = conflicts.find(ip);
    std::vector<std::string> macs;
    if (it != conflicts.end()) macs = it->second;
    store.Note(ipText(ip), [&macs](Device& d) { d.MACs = macs; });
  }
}
