#include "troubleshoot/computer.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

#include "devices/store.h"
#include "troubleshoot/wire_findings.h"

bool vpnLike(const std::string& name) {
  std::string lower = name;
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  static const char* const fragments[] = {"utun", "tun",       "tap",      "ppp",      "ipsec",    "wg",
                                          "vpn",  "tailscale", "zerotier", "nordlynx", "wireguard"};
  for (const char* f : fragments)
    if (lower.find(f) != std::string::npos) return true;
  return false;
}

std::string subnetText(const IPv4& ip, const IPv4& mask) {
  uint32_t m = ipValue(mask);
  int ones = 0;
  while (ones < 32 && (m & (0x80000000u >> ones))) ++ones;
  uint32_t canonical = ones == 0 ? 0 : ~uint32_t(0) << (32 - ones);
  if (m == canonical) return ipText(ip) + "/" + std::to_string(ones);
  char hex[9];
  snprintf(hex, sizeof hex, "%08x", m);
  return ipText(ip) + "/" + hex;
}

namespace {

// The interfaces of `nets` with their own networks, in the order of the
// sorted entries.
std::vector<WireIface> wireIfaces(const std::vector<localNet>& nets, const std::vector<IfaceInfo>& sorted) {
  std::vector<WireIface> out;
  for (const IfaceInfo& i : sorted) {
    if (!out.empty() && out.back().name == i.Name && out.back().index == i.Index) continue;
    WireIface w{i.Name, i.Index, i.Link, {}};
    for (const localNet& n : nets)
      if (n.Iface && n.Iface->index == i.Index && n.Iface->name == i.Name) w.nets.push_back(n);
    out.push_back(std::move(w));
  }
  return out;
}

void addWireFindings(ComputerInfo& info, const std::vector<localNet>& nets, const WireFacts& facts,
                     const std::function<bool(const IPv4&)>& held) {
  const std::vector<WireIface> ifaces = wireIfaces(nets, info.Interfaces);
  for (const WireIface& w : ifaces)
    for (Finding& f : linkFindings(w)) info.Findings.push_back(std::move(f));
  for (const WireIface& w : ifaces)
    for (Finding& f : strangerFindings(w, ifaces, facts, held)) info.Findings.push_back(std::move(f));
  for (const auto& [ip, macs] : facts.conflicts) info.Findings.push_back(conflictFinding(ipText(ip), macs));
}

}  // namespace

ComputerInfo computerInfo(const Store& store) { return computerInfoFrom(localNets(), store); }

ComputerInfo computerInfoFrom(const std::vector<localNet>& nets, const Store& store) {
  const WireFacts facts = store.wire().facts();
  std::set<IPv4> held;  // the store's addresses outside this computer's networks, where suggestions go
  if (!facts.strangers.empty())
    for (const IPv4& ip : store.Addresses())
      if (!inAnyNetwork(nets, ip)) held.insert(ip);
  return computerInfoFrom(nets, facts, [&held](const IPv4& ip) { return held.count(ip) > 0; });
}

ComputerInfo computerInfoFrom(const std::vector<localNet>& nets) { return computerInfoFrom(nets, {}, {}); }

ComputerInfo computerInfoFrom(const std::vector<localNet>& nets, const WireFacts& facts,
                              const std::function<bool(const IPv4&)>& held) {
  ComputerInfo info;
  for (const localNet& n : nets) {
    IfaceInfo i;
    i.Name = n.Iface ? n.Iface->name : "";
    i.IP = ipText(n.IP);
    i.Subnet = subnetText(n.IP, n.Mask);
    i.LinkLocal = n.IP[0] == 169 && n.IP[1] == 254;
    i.VPN = vpnLike(i.Name);
    if (n.Iface) {
      i.Link = n.Iface->link;
      i.Index = n.Iface->index;
    }
    info.Interfaces.push_back(std::move(i));
  }
  std::stable_sort(info.Interfaces.begin(), info.Interfaces.end(),
                   [](const IfaceInfo& a, const IfaceInfo& b) { return a.Name < b.Name; });

  if (info.Interfaces.empty()) {
    info.Findings.push_back({"bad", "This computer has no active network connection.",
                             "Plug in the network cable or join the Wi-Fi network the devices are on, then scan "
                             "again."});
    return info;
  }
  int ordinary = 0;
  for (const IfaceInfo& i : info.Interfaces) {
    if (i.LinkLocal) {
      info.Findings.push_back(
          {"warn", i.Name + " has a self-assigned address (" + i.IP + ").",
           "Nothing gave it an address. That is normal on a direct cable to one Dante or NDI device with no "
           "router. Otherwise check the cable and that a DHCP server (usually the router) is on that network."});
    } else if (i.VPN) {
      info.Findings.push_back({"warn", i.Name + " looks like a VPN (" + i.IP + ").",
                               "VPNs often block or reroute the discovery traffic this scan uses. Disconnect "
                               "the VPN and scan again if devices are missing."});
    } else {
      ++ordinary;
    }
  }
  if (ordinary > 1) {
    info.Findings.push_back(
        {"warn", "This computer is on more than one network at once.",
         "Discovery goes out of each one, but your control software may pick the wrong one. Turn off Wi-Fi "
         "when you are cabled to a show network, or choose the right interface in Dante Controller or NDI "
         "Tools."});
  }
  addWireFindings(info, nets, facts, held);
  if (info.Findings.empty()) info.Findings.push_back({"ok", "This computer has a normal network address.", ""});
  return info;
}

Json toJSON(const IfaceInfo& i) {
  Json j = Json::object();
  j["name"] = i.Name;
  j["ip"] = i.IP;
  j["subnet"] = i.Subnet;
  j["linkLocal"] = i.LinkLocal;
  j["vpn"] = i.VPN;
  j["medium"] = i.Link.medium == LinkMedium::wired ? "wired" : i.Link.medium == LinkMedium::wifi ? "wifi" : "other";
  if (i.Link.speedMbps > 0) j["speed"] = i.Link.speedMbps;
  if (i.Link.duplex != LinkDuplex::unknown) j["duplex"] = i.Link.duplex == LinkDuplex::full ? "full" : "half";
  return j;
}

Json computerJSON(const ComputerInfo& info) {
  Json findings = Json::array();
  for (const Finding& f : info.Findings) findings.push_back(toJSON(f));
  Json interfaces = nullptr;
  if (!info.Interfaces.empty()) {
    interfaces = Json::array();
    for (const IfaceInfo& i : info.Interfaces) interfaces.push_back(toJSON(i));
  }
  std::map<std::string, Json> m;
  m["findings"] = findings;
  m["interfaces"] = interfaces;
  return jsonMap(m);
}
