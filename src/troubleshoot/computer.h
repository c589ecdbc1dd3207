#pragma once
// Findings about this computer's network connections, for the state document.
//
// computerInfo lists the usable local IPv4 addresses (see localNets) sorted by
// interface name, each with its interface's link, and turns them into
// plain-word findings: self-assigned addresses, VPN-like interfaces, being on
// several networks at once, no connection at all; then what the wire showed
// (troubleshoot/wire_findings.h): each interface's link, in name order, the
// strangers each interface heard, in name order, and the addresses two
// devices answer at, in address order; or an "ok" when there is nothing to
// say.
#include <functional>
#include <string>
#include <vector>

#include "devices/localnet.h"
#include "devices/wire.h"
#include "net/json.h"
#include "troubleshoot/finding.h"
#include "base/ipv4.h"

class Store;

struct IfaceInfo {
  std::string Name;
  std::string IP;
  std::string Subnet;  // own address and prefix length, e.g. 192.168.1.10/24
  bool LinkLocal = false;
  bool VPN = false;
  LinkFacts Link;      // "medium", "speed" (left out when unknown), "duplex" (likewise)
  unsigned Index = 0;  // the system's interface index; not written
};

struct ComputerInfo {
  std::vector<IfaceInfo> Interfaces;
  std::vector<Finding> Findings;  // at least one
};

// True when the name (any case) contains a VPN or tunnel fragment.
bool vpnLike(const std::string& name);

// "192.168.1.10/24"; a mask that is not ones then zeros is written as eight
// hexadecimal digits: "192.168.1.10/ffff00ff".
std::string subnetText(const IPv4& ip, const IPv4& mask);

// From the system's interfaces as they are now, and the wire's facts that
// the store holds.
ComputerInfo computerInfo(const Store& store);
// From a given list of local networks and the store's facts of the wire.
ComputerInfo computerInfoFrom(const std::vector<localNet>& nets, const Store& store);
// From a given list of local networks, without facts of the wire.
ComputerInfo computerInfoFrom(const std::vector<localNet>& nets);
// From given networks and facts; `held` tells the addresses the store holds.
ComputerInfo computerInfoFrom(const std::vector<localNet>& nets, const WireFacts& facts,
                              const std::function<bool(const IPv4&)>& held);

Json toJSON(const IfaceInfo& i);
// {"findings": [...], "interfaces": [...] or null when there are none}
Json computerJSON(const ComputerInfo& info);
