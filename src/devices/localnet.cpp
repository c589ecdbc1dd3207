#include "devices/localnet.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {

// An address entry's interface name. Linux reports an IPv4 address under its
// label, which may be "eth0:1"; interface names never hold ':'.
std::string baseName(const char* name) {
  std::string n = name ? name : "";
  size_t colon = n.find(':');
  return colon == std::string::npos ? n : n.substr(0, colon);
}

}  // namespace

std::optional<ipv4AndMask> ipv4WithMask(const sockaddr* addr, const sockaddr* mask, size_t maskLen) {
  if (!addr || addr->sa_family != AF_INET) return std::nullopt;
  if (!mask || (mask->sa_family != AF_INET && mask->sa_family != AF_UNSPEC)) return std::nullopt;
  const size_t at = offsetof(sockaddr_in, sin_addr);
  ipv4AndMask out;
  memcpy(out.ip.data(), &reinterpret_cast<const sockaddr_in*>(addr)->sin_addr, 4);
  if (maskLen > at)
    memcpy(out.mask.data(), reinterpret_cast<const uint8_t*>(mask) + at, std::min<size_t>(maskLen - at, 4));
  return out;
}

namespace {

// One interface of the table with its IPv4 addresses, in the system's order.
struct ifaceEntry {
  std::shared_ptr<IfaceDesc> desc;
  std::vector<localNet> nets;
};

// The entry of the interface called `name`, added at the end when new.
ifaceEntry& entryFor(std::vector<ifaceEntry>& ifaces, const std::string& name, unsigned flags) {
  for (ifaceEntry& e : ifaces)
    if (e.desc->name == name) return e;
  auto d = std::make_shared<IfaceDesc>();
  d->name = name;
  d->index = if_nametoindex(name.c_str());
  d->flags = flags;
  ifaces.push_back({d, {}});
  return ifaces.back();
}

struct ifaddrsFree {
  void operator()(ifaddrs* list) const { freeifaddrs(list); }
};

}  // namespace

std::vector<localNet> localNets() {
  ifaddrs* raw = nullptr;
  if (getifaddrs(&raw) != 0) return {};
  const std::unique_ptr<ifaddrs, ifaddrsFree> list(raw);

  // Interfaces in the order the system first lists them.
  std::vector<ifaceEntry> ifaces;
  for (ifaddrs* a = list.get(); a; a = a->ifa_next) {
    if (!a->ifa_name) continue;
    ifaceEntry& e = entryFor(ifaces, baseName(a->ifa_name), a->ifa_flags);
#ifdef SIN6_LEN  // socket addresses carry their length (BSD, macOS)
    size_t maskLen = a->ifa_netmask ? a->ifa_netmask->sa_len : 0;
#else
    size_t maskLen = sizeof(sockaddr_in);
#endif
    const std::optional<ipv4AndMask> am = ipv4WithMask(a->ifa_addr, a->ifa_netmask, maskLen);
    if (!am) continue;
    e.nets.push_back(localNet{e.desc, am->ip, am->mask});
  }

  std::vector<localNet> out;
  for (const ifaceEntry& e : ifaces) {
    if (!(e.desc->flags & IFF_UP) || (e.desc->flags & IFF_LOOPBACK)) continue;
    out.insert(out.end(), e.nets.begin(), e.nets.end());
  }
  return out;
}
