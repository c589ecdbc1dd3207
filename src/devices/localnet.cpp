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

bool ipv4WithMask(const sockaddr* addr, const sockaddr* mask, size_t maskLen, IPv4& ip,
                  IPv4& netmask) {
  if (!addr || addr->sa_family != AF_INET) return false;
  if (!mask || (mask->sa_family != AF_INET && mask->sa_family != AF_UNSPEC)) return false;
  const size_t at = offsetof(sockaddr_in, sin_addr);
  memcpy(ip.data(), &reinterpret_cast<const sockaddr_in*>(addr)->sin_addr, 4);
  netmask = {};
  if (maskLen > at)
    memcpy(netmask.data(), reinterpret_cast<const uint8_t*>(mask) + at, std::min<size_t>(maskLen - at, 4));
  return true;
}

std::vector<localNet> localNets() {
  std::vector<localNet> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;

  // Interfaces in the order the system first lists them, each with its
  // IPv4 addresses in the system's order.
  struct Entry {
    std::shared_ptr<IfaceDesc> desc;
    std::vector<localNet> nets;
  };
  std::vector<Entry> ifaces;
  auto find = [&](const std::string& name, unsigned flags) -> Entry& {
    for (Entry& e : ifaces)
      if (e.desc->name == name) return e;
    auto d = std::make_shared<IfaceDesc>();
    d->name = name;
    d->index = if_nametoindex(name.c_str());
    d->flags = flags;
    ifaces.push_back({d, {}});
    return ifaces.back();
  };

  for (ifaddrs* a = list; a; a = a->ifa_next) {
    if (!a->ifa_name) continue;
    Entry& e = find(baseName(a->ifa_name), a->ifa_flags);
#ifdef SIN6_LEN  // socket addresses carry their length (BSD, macOS)
    size_t maskLen = a->ifa_netmask ? a->ifa_netmask->sa_len : 0;
#else
    size_t maskLen = sizeof(sockaddr_in);
#endif
    localNet n;
    if (!ipv4WithMask(a->ifa_addr, a->ifa_netmask, maskLen, n.IP, n.Mask)) continue;
    n.Iface = e.desc;
    e.nets.push_back(n);
  }
  freeifaddrs(list);

  for (const Entry& e : ifaces) {
    if (!(e.desc->flags & IFF_UP) || (e.desc->flags & IFF_LOOPBACK)) continue;
    out.insert(out.end(), e.nets.begin(), e.nets.end());
  }
  return out;
}
