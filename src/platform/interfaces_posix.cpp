// POSIX: the interface table from getifaddrs.
#include "platform/interfaces.h"

#include <ifaddrs.h>
#include <memory>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

namespace {

// An address entry's interface name. Linux reports an IPv4 address under its
// label, which may be "eth0:1"; interface names never hold ':'.
std::string baseName(const char* name) {
  std::string n = name ? name : "";
  size_t colon = n.find(':');
  return colon == std::string::npos ? n : n.substr(0, colon);
}

bool wireless(const std::string& name) {
#ifdef __linux__
  struct stat st {};
  return stat(("/sys/class/net/" + name + "/wireless").c_str(), &st) == 0;
#else
  return false;
#endif
}

unsigned flagsOf(unsigned sys, const std::string& name) {
  unsigned f = 0;
  if (sys & IFF_UP) f |= ifaceUp;
  if (sys & IFF_LOOPBACK) f |= ifaceLoopback;
  if (sys & IFF_BROADCAST) f |= ifaceBroadcast;
  if (sys & IFF_POINTOPOINT) f |= ifacePointToPoint;
  if (sys & IFF_NOARP) f |= ifaceNoArp;
  if (wireless(name)) f |= ifaceWireless;
  return f;
}

// The entry of the interface called `name`, added at the end when new.
SystemInterface& entryFor(std::vector<SystemInterface>& ifaces, const std::string& name, unsigned sysFlags) {
  for (SystemInterface& e : ifaces)
    if (e.name == name) return e;
  SystemInterface e;
  e.name = name;
  e.index = if_nametoindex(name.c_str());
  e.flags = flagsOf(sysFlags, name);
  ifaces.push_back(std::move(e));
  return ifaces.back();
}

struct ifaddrsFree {
  void operator()(ifaddrs* list) const { freeifaddrs(list); }
};

}  // namespace

std::optional<std::vector<SystemInterface>> systemInterfaces() {
  ifaddrs* raw = nullptr;
  if (getifaddrs(&raw) != 0) return std::nullopt;
  const std::unique_ptr<ifaddrs, ifaddrsFree> list(raw);
  std::vector<SystemInterface> ifaces;
  for (ifaddrs* a = list.get(); a; a = a->ifa_next) {
    if (!a->ifa_name) continue;
    SystemInterface& e = entryFor(ifaces, baseName(a->ifa_name), a->ifa_flags);
#ifdef SIN6_LEN  // socket addresses carry their length (BSD, macOS)
    size_t maskLen = a->ifa_netmask ? a->ifa_netmask->sa_len : 0;
#else
    size_t maskLen = sizeof(sockaddr_in);
#endif
    if (const std::optional<ipv4AndMask> am = ipv4WithMask(a->ifa_addr, a->ifa_netmask, maskLen))
      e.addresses.push_back(*am);
  }
  return ifaces;
}
