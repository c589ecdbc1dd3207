#include "troubleshoot/wire_findings.h"

#include <map>
#include <set>

#include "troubleshoot/computer.h"

namespace {

bool selfAssigned(const IPv4& ip) { return ip[0] == 169 && ip[1] == 254; }

bool inAny(const std::vector<WireIface>& all, const IPv4& ip) {
  for (const WireIface& i : all)
    if (inAnyNetwork(i.nets, ip)) return true;
  return false;
}

bool onlySelfAssigned(const WireIface& iface) {
  for (const localNet& n : iface.nets)
    if (!selfAssigned(n.IP)) return false;
  return !iface.nets.empty();
}

bool hasSelfAssigned(const WireIface& iface) {
  for (const localNet& n : iface.nets)
    if (selfAssigned(n.IP)) return true;
  return false;
}

// "3 devices on eth0 have" / "1 device on eth0 has".
std::string devicesOn(size_t n, const std::string& name) {
  return std::to_string(n) + (n == 1 ? " device on " + name + " has" : " devices on " + name + " have");
}

// "a", "a and b", "a, b and c".
std::string listed(const std::vector<std::string>& items) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += i + 1 == items.size() ? " and " : ", ";
    out += items[i];
  }
  return out;
}

std::string blockText(const IPv4& block) {
  return std::to_string(block[0]) + "." + std::to_string(block[1]) + "." + std::to_string(block[2]) + ".x";
}

Finding otherRange(const WireIface& iface, const IPv4& block, size_t count, const std::optional<IPv4>& spare) {
  const std::string range = blockText(block);
  const std::string second = spare ? "a second address such as " + ipText(*spare) +
                                         " to this computer (no device answered from it in this scan)"
                                   : "a second address in " + range + " to this computer";
  return {"warn", devicesOn(count, iface.name) + (count == 1 ? " an address" : " addresses") + " in " + range +
                      ", which this computer is not on.",
          "They are cabled to this network but set for another. Give them addresses in your range, or add " +
              second + "."};
}

Finding selfAssignedMix(const WireIface& iface, size_t count) {
  return {"warn",
          devicesOn(count, iface.name) + (count == 1 ? " a self-assigned 169.254 address" : " self-assigned 169.254 addresses") +
              " and this computer does not.",
          "They found no DHCP server. Devices and this computer must all use DHCP (or fixed addresses) or all "
          "use 169.254: a mix cannot see each other. Check that the DHCP server is on and reachable, then "
          "restart those devices."};
}

Finding ordinaryMix(const WireIface& iface, size_t count) {
  return {"warn",
          devicesOn(count, iface.name) + (count == 1 ? " an ordinary address" : " ordinary addresses") +
              " and this computer has only a self-assigned one.",
          "This computer found no DHCP server. Devices and this computer must all use DHCP (or fixed addresses) "
          "or all use 169.254: a mix cannot see each other. Check that the DHCP server is on and reachable, "
          "then unplug and replug this computer's cable, or give it a fixed address in the devices' range."};
}

}  // namespace

std::vector<Finding> linkFindings(const WireIface& iface) {
  std::vector<Finding> out;
  if (vpnLike(iface.name)) return out;
  bool ordinary = false;
  for (const localNet& n : iface.nets) ordinary = ordinary || !selfAssigned(n.IP);
  if (iface.link.medium == LinkMedium::wifi && ordinary)
    out.push_back({"warn", iface.name + " is a Wi-Fi connection.",
                   "Dante and NDI need a cable: Wi-Fi drops and delays multicast. Connect to the show network by "
                   "cable."});
  if (iface.link.medium == LinkMedium::wired && iface.link.speedMbps > 0 && iface.link.speedMbps < 1000)
    out.push_back({"warn", iface.name + " runs at " + std::to_string(iface.link.speedMbps) + " Mb/s.",
                   "Audio and video networks need gigabit. Check the cable (a damaged pair drops the link to "
                   "100 Mb/s) and the switch port."});
  if (iface.link.duplex == LinkDuplex::half)
    out.push_back({"bad", iface.name + " runs at half duplex.",
                   "Set the switch port and this computer both to automatic; a fixed speed on one side causes a "
                   "duplex mismatch and lost packets."});
  return out;
}

std::vector<Finding> strangerFindings(const WireIface& iface, const std::vector<WireIface>& all,
                                      const WireFacts& facts, const std::function<bool(const IPv4&)>& held) {
  std::vector<Finding> out;
  const auto heard = facts.strangers.find(iface.index);
  if (heard == facts.strangers.end() || vpnLike(iface.name) || iface.nets.empty()) return out;
  size_t selfAssignedCount = 0;
  std::map<uint32_t, size_t> blocks;  // /24 -> devices
  for (const IPv4& s : heard->second) {
    if (inAnyNetwork(iface.nets, s)) continue;
    if (selfAssigned(s)) {
      if (!hasSelfAssigned(iface)) ++selfAssignedCount;
    } else if (!inAny(all, s)) {
      ++blocks[ipValue(s) & 0xffffff00u];
    }
  }
  if (selfAssignedCount > 0) out.push_back(selfAssignedMix(iface, selfAssignedCount));
  if (blocks.empty()) return out;
  if (onlySelfAssigned(iface)) {
    size_t n = 0;
    for (const auto& [block, count] : blocks) n += count;
    out.push_back(ordinaryMix(iface, n));
    return out;
  }
  std::set<IPv4> strangers;
  for (const auto& [index, sources] : facts.strangers) strangers.insert(sources.begin(), sources.end());
  const auto taken = [&](const IPv4& ip) { return strangers.count(ip) > 0 || (held && held(ip)); };
  for (const auto& [block, count] : blocks)
    out.push_back(otherRange(iface, ipFromValue(block), count, freeAddressIn(ipFromValue(block), taken)));
  return out;
}

Finding conflictFinding(const std::string& ip, const std::vector<std::string>& macs) {
  const std::string who = macs.size() == 2 ? "Two devices" : std::to_string(macs.size()) + " devices";
  return {"bad", who + " answer at " + ip + ": " + listed(macs) + ".",
          "Give one of them another address; until then connections to either break at random."};
}

std::optional<IPv4> freeAddressIn(const IPv4& block, const std::function<bool(const IPv4&)>& taken) {
  const uint32_t base = ipValue(block) & 0xffffff00u;
  for (uint32_t host = 250; host >= 2; --host)
    if (!taken(ipFromValue(base | host))) return ipFromValue(base | host);
  for (uint32_t host = 251; host <= 254; ++host)
    if (!taken(ipFromValue(base | host))) return ipFromValue(base | host);
  return std::nullopt;
}
