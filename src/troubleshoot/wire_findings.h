#pragma once
// Findings about the wire one step beyond this computer's addresses: the
// link each interface runs on (Wi-Fi, a slow link, half duplex), devices
// heard on an interface that are addressed for another network or
// self-assigned while this computer is not (or the other way round), and
// addresses that two devices answer at.
//
// Thread rule: plain functions without state; any thread.
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/ipv4.h"
#include "devices/localnet.h"
#include "devices/wire.h"
#include "platform/interfaces.h"
#include "troubleshoot/finding.h"

// One interface as these findings see it: its name, its index, its link and
// its own entries of the local networks.
struct WireIface {
  std::string name;
  unsigned index = 0;
  LinkFacts link;
  std::vector<localNet> nets;
};

// The link findings of one interface: Wi-Fi (only when it has an ordinary
// address: neither self-assigned nor VPN-like), a wired link below
// 1,000 Mb/s, half duplex. None for a VPN-like interface.
std::vector<Finding> linkFindings(const WireIface& iface);

// The findings about the strangers `iface` heard: self-assigned devices on
// an interface without a self-assigned address of its own; devices with
// ordinary addresses on one that has only a self-assigned address; and
// otherwise, per /24 in ascending order, devices addressed for a network
// this computer is not on, with a free address of that /24 to suggest.
// Sources inside any of `all` interfaces' networks are left out. `held`
// tells the addresses the store holds; a suggestion is never one of them nor
// a stranger heard.
std::vector<Finding> strangerFindings(const WireIface& iface, const std::vector<WireIface>& all,
                                      const WireFacts& facts, const std::function<bool(const IPv4&)>& held);

// "Two devices answer at 198.18.4.20: 02:00:00:00:00:11 and 02:00:00:00:00:22."
Finding conflictFinding(const std::string& ip, const std::vector<std::string>& macs);

// The address of `/24` block that a second address of this computer could
// take: from .250 down to .2, then .251 to .254, the first that `taken`
// refuses; nothing when every one is taken.
std::optional<IPv4> freeAddressIn(const IPv4& block, const std::function<bool(const IPv4&)>& taken);
