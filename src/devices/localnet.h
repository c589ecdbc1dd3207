#pragma once
// This computer's usable IPv4 addresses, each with its interface and network.
// Built afresh at every call from the system's interface table, in the
// system's order: interfaces that are up and not loopback, each IPv4 address
// that has a mask. No other filter (link-local, tunnels, several addresses per
// interface all give entries).
//
// Thread rule: plain values and functions without state; any thread.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/ipv4.h"
#include "platform/interfaces.h"

struct IfaceDesc {
  std::string name;
  unsigned index = 0;
  unsigned flags = 0;  // InterfaceFlag bits (platform/interfaces.h)
  LinkFacts link;      // medium, speed and duplex as the system reports them
};

struct localNet {
  std::shared_ptr<const IfaceDesc> Iface;  // shared by all entries of one interface
  IPv4 IP{};             // this computer's address
  IPv4 Mask{};           // its network mask (Net = IP with Mask, not masked down)
};

std::vector<localNet> localNets();

// Whether `ip` lies in the network of `net` (its address under its mask).
inline bool inNetwork(const localNet& net, const IPv4& ip) {
  return ((ipValue(net.IP) ^ ipValue(ip)) & ipValue(net.Mask)) == 0;
}

// Whether `ip` lies in the network of any of `nets`.
inline bool inAnyNetwork(const std::vector<localNet>& nets, const IPv4& ip) {
  for (const localNet& n : nets)
    if (inNetwork(n, ip)) return true;
  return false;
}
