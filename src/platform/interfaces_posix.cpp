// POSIX: the interface table from getifaddrs.
#include "platform/interfaces.h"

#include <ifaddrs.h>
#include <memory>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#ifndef __linux__
#include <cstring>
#include <net/if_media.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace {

// An address entry's interface name. Linux reports an IPv4 address under its
// label, which may be "eth0:1"; interface names never hold ':'.
std::string baseName(const char* name) {
  std::string n = name ? name : "";
  size_t colon = n.find(':');
  return colon == std::string::npos ? n : n.substr(0, colon);
}

#ifndef __linux__
// BSD and macOS: the interface's media word (SIOCGIFMEDIA). Its type tells
// Ethernet from 802.11 and its options full from half duplex; the speed is
// read from the common copper Ethernet subtypes only.
unsigned mediaSpeed(int active) {
  switch (IFM_SUBTYPE(active)) {
    case IFM_10_T: return 10;
    case IFM_100_TX: return 100;
    case IFM_1000_T: return 1000;
    case IFM_10G_T: return 10000;
    default: return 0;
  }
}

LinkFacts darwinLink(const std::string& name) {
  LinkFacts link;
  const int s = socket(AF_INET, SOCK_DGRAM, 0);
  if (s < 0) return link;
  ifmediareq req {};
  std::strncpy(req.ifm_name, name.c_str(), sizeof req.ifm_name - 1);
  if (ioctl(s, SIOCGIFMEDIA, &req) == 0 && (req.ifm_status & IFM_AVALID) && (req.ifm_status & IFM_ACTIVE)) {
    const int active = req.ifm_active;
    if (IFM_TYPE(active) == IFM_IEEE80211) {
      link.medium = LinkMedium::wifi;
    } else if (IFM_TYPE(active) == IFM_ETHER) {
      link.medium = LinkMedium::wired;
      link.speedMbps = mediaSpeed(active);
    }
    if (IFM_OPTIONS(active) & IFM_FDX) link.duplex = LinkDuplex::full;
    else if (IFM_OPTIONS(active) & IFM_HDX) link.duplex = LinkDuplex::half;
  }
  close(s);
  return link;
}
#endif

LinkFacts linkOf(const std::string& name) {
#ifdef __linux__
  return linkFromSysfs("/sys/class/net", name);
#else
  return darwinLink(name);
#endif
}

unsigned flagsOf(unsigned sys, const LinkFacts& link) {
  unsigned f = 0;
  if (sys & IFF_UP) f |= ifaceUp;
  if (sys & IFF_LOOPBACK) f |= ifaceLoopback;
  if (sys & IFF_BROADCAST) f |= ifaceBroadcast;
  if (sys & IFF_POINTOPOINT) f |= ifacePointToPoint;
  if (sys & IFF_NOARP) f |= ifaceNoArp;
  if (link.medium == LinkMedium::wifi) f |= ifaceWireless;
  return f;
}

// The entry of the interface called `name`, added at the end when new.
SystemInterface& entryFor(std::vector<SystemInterface>& ifaces, const std::string& name, unsigned sysFlags) {
  for (SystemInterface& e : ifaces)
    if (e.name == name) return e;
  SystemInterface e;
  e.name = name;
  e.index = if_nametoindex(name.c_str());
  e.link = linkOf(name);
  e.flags = flagsOf(sysFlags, e.link);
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
