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

struct IfaceDesc {
  std::string name;
  unsigned index = 0;
  unsigned flags = 0;  // IFF_* flags as the system reports them
};

struct localNet {
  std::shared_ptr<const IfaceDesc> Iface;  // shared by all entries of one interface
  IPv4 IP{};             // this computer's address
  IPv4 Mask{};           // its network mask (Net = IP with Mask, not masked down)
};

std::vector<localNet> localNets();

struct sockaddr;

// An IPv4 address with its network mask.
struct ipv4AndMask {
  IPv4 ip{};
  IPv4 mask{};
};

// One address of the interface table as an IPv4 address and its mask; nothing
// unless the address is IPv4 and carries a mask. A mask whose family is left
// unset (macOS does that for some tunnels) counts as the address's; a mask
// shorter than a full IPv4 socket address (maskLen bytes, BSD's sa_len) reads
// as zeros past its end.
std::optional<ipv4AndMask> ipv4WithMask(const sockaddr* addr, const sockaddr* mask, size_t maskLen);
