#include "devices/localnet.h"

std::vector<localNet> localNets() {
  const std::optional<std::vector<SystemInterface>> ifaces = systemInterfaces();
  if (!ifaces) return {};
  std::vector<localNet> out;
  for (const SystemInterface& i : *ifaces) {
    if (!(i.flags & ifaceUp) || (i.flags & ifaceLoopback)) continue;
    const auto desc = std::make_shared<const IfaceDesc>(IfaceDesc{i.name, i.index, i.flags, i.link});
    for (const ipv4AndMask& am : i.addresses) out.push_back(localNet{desc, am.ip, am.mask});
  }
  return out;
}
