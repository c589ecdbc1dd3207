// Windows: the interface table from GetAdaptersAddresses (IP Helper).
#include "platform/interfaces.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>

#include <cstring>
#include <memory>

#include "platform/wide.h"

namespace {

bool ethernetOrWifi(IFTYPE type) {
  switch (type) {
    case IF_TYPE_ETHERNET_CSMACD:
    case IF_TYPE_FASTETHER:
    case IF_TYPE_FASTETHER_FX:
    case IF_TYPE_GIGABITETHERNET:
    case IF_TYPE_IEEE80211:
      return true;
    default:
      return false;
  }
}

// The adapter in the terms of every system. Windows tells no ARP flag: links
// other than Ethernet and Wi-Fi (loopback, PPP, tunnels) resolve no
// addresses, and "up" is operationally up (a link), as Windows has no other.
unsigned flagsOf(const IP_ADAPTER_ADDRESSES& a) {
  unsigned f = 0;
  if (a.OperStatus == IfOperStatusUp) f |= ifaceUp;
  if (a.IfType == IF_TYPE_SOFTWARE_LOOPBACK) f |= ifaceLoopback;
  if (ethernetOrWifi(a.IfType)) f |= ifaceBroadcast;
  else f |= ifaceNoArp;
  if (a.IfType == IF_TYPE_PPP || a.IfType == IF_TYPE_TUNNEL || a.TunnelType != TUNNEL_TYPE_NONE)
    f |= ifacePointToPoint;
  if (a.IfType == IF_TYPE_IEEE80211) f |= ifaceWireless;
  return f;
}

SystemInterface interfaceOf(const IP_ADAPTER_ADDRESSES& a) {
  SystemInterface e;
  e.name = a.FriendlyName ? narrow(a.FriendlyName) : std::string();
  if (e.name.empty() && a.AdapterName) e.name = a.AdapterName;
  e.index = a.IfIndex;
  e.flags = flagsOf(a);
  e.link = adapterLink(a.IfType == IF_TYPE_IEEE80211, ethernetOrWifi(a.IfType), a.TransmitLinkSpeed,
                       a.ReceiveLinkSpeed);
  for (const IP_ADAPTER_UNICAST_ADDRESS* u = a.FirstUnicastAddress; u; u = u->Next) {
    const sockaddr* s = u->Address.lpSockaddr;
    if (!s || s->sa_family != AF_INET) continue;
    ipv4AndMask am;
    std::memcpy(am.ip.data(), &reinterpret_cast<const sockaddr_in*>(s)->sin_addr, 4);
    am.mask = maskOfPrefix(u->OnLinkPrefixLength);
    e.addresses.push_back(am);
  }
  return e;
}

}  // namespace

std::optional<std::vector<SystemInterface>> systemInterfaces() {
  constexpr ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
  ULONG size = 16 << 10;
  std::unique_ptr<unsigned char[]> buf;
  ULONG got = ERROR_BUFFER_OVERFLOW;
  // The table may grow between two calls: a few tries with the size asked for.
  for (int tries = 0; tries < 4 && got == ERROR_BUFFER_OVERFLOW; ++tries) {
    buf = std::make_unique<unsigned char[]>(size);
    got = GetAdaptersAddresses(AF_INET, flags, nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.get()), &size);
  }
  if (got == ERROR_NO_DATA) return std::vector<SystemInterface>{};
  if (got != NO_ERROR) return std::nullopt;
  std::vector<SystemInterface> out;
  for (auto* a = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buf.get()); a; a = a->Next)
    out.push_back(interfaceOf(*a));
  return out;
}
