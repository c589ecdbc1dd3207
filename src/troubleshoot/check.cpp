#include "troubleshoot/check.h"

#include <system_error>
#include <thread>
#include <vector>

#include "base/cancel.h"
#include "sweep/resolve.h"
#include "troubleshoot/wire_findings.h"

namespace {


const std::map<int, std::string>& defaultLabels() {
  static const std::map<int, std::string> m = {
      {80, "Web (HTTP)"}, {443, "Web (HTTPS)"}, {554, "RTSP video"}, {5960, "NDI messaging"}};
  return m;
}

bool endsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

Json toJSON(const PortCheck& p) {
  Json j = Json::object();
  j["port"] = p.Port;
  j["label"] = p.Label;
  j["state"] = p.State;
  j["ms"] = p.MS;
  return j;
}

Json toJSON(const DeviceCheck& c) {
  Json j = Json::object();
  j["ip"] = c.IP;
  j["reachable"] = c.Reachable;
  if (!c.SameNet.empty()) j["sameNet"] = c.SameNet;
  j["linkLocal"] = c.LinkLocal;
  if (!c.MAC.empty()) j["mac"] = c.MAC;
  Json ports = Json::array();
  for (const auto& p : c.Ports) ports.push_back(toJSON(p));
  j["ports"] = std::move(ports);
  Json findings = Json::array();
  for (const auto& f : c.Findings) findings.push_back(toJSON(f));
  j["findings"] = std::move(findings);
  return j;
}

std::map<int, std::string> checkLabels(const std::optional<Device>& device) {
  std::map<int, std::string> labels = defaultLabels();
  if (!device) return labels;
  for (const auto& s : device->Services) {
    if (s.Port < 1 || endsWith(s.Type, "._udp")) continue;
    labels[s.Port] = s.Name.empty() ? s.Type : s.Name;
  }
  for (int p : device->Ports)
    if (!labels.count(p)) labels[p] = portKind(p).label;
  return labels;
}

std::vector<Finding> checkFindings(const DeviceCheck& c, const std::optional<Device>& device) {
  std::vector<Finding> out;
  if (c.Reachable)
    out.push_back({"ok", "The device is answering at " + c.IP + ".", ""});
  else
    out.push_back({"bad", "The device did not answer at " + c.IP + ".",
                   "Check it is powered on and its link light is lit, try another cable or switch port, and "
                   "confirm its address has not changed (scan again)."});
  if (!c.SameNet.empty())
    out.push_back({"ok", "It is on the same subnet as this computer (" + c.SameNet + ").", ""});
  else if (!c.LinkLocal)
    out.push_back({"warn", "It is on a different subnet from this computer.",
                   "Bonjour, Dante and NDI discovery do not cross routers. Put this computer on the same network, "
                   "give the device an address in your range, or use NDI Discovery Server or Dante Domain Manager "
                   "for routed networks."});
  if (c.LinkLocal)
    out.push_back({"warn", "The device has a self-assigned 169.254 address.",
                   "It never got an address from DHCP. Fine on a direct cable to this computer; on a network, "
                   "check the DHCP server or set a static address on the device."});
  if (device && !device->MAC.empty() && !c.MAC.empty() && device->MAC != c.MAC)
    out.push_back({"bad",
                   "A different piece of hardware now answers at this address (" + c.MAC + ", was " + device->MAC +
                       ").",
                   "Two devices may share this IP address. Give one of them a different address or a DHCP "
                   "reservation."});
  if (device && device->MACs.size() > 1) out.push_back(conflictFinding(c.IP, device->MACs));
  return out;
}

namespace {

// The name of the interface whose network holds `ip`; "" when none does.
std::string sameNet(const std::vector<localNet>& nets, const IPv4& ip) {
  for (const auto& n : nets)
    if (inNetwork(n, ip)) return n.Iface ? n.Iface->name : "";
  return "";
}

// Knocks every labelled port at once, each on a thread of its own (here when
// no thread can be had); returns when every knock has ended.
std::vector<PortCheck> knockPorts(CancelContext& ctx, const IPv4& ip, const std::map<int, std::string>& labels,
                                  const CheckDeps& deps) {
  std::vector<PortCheck> ports(labels.size());
  std::vector<std::jthread> tasks;  // joined before `ports` is returned
  size_t i = 0;
  for (const auto& [port, label] : labels) {
    PortCheck* slot = &ports[i++];
    slot->Port = port;
    slot->Label = label;
    auto run = [&ctx, &deps, &ip, slot] {
      KnockResult r = deps.knock(ctx, ip, slot->Port);
      slot->State = r.accepted ? "open" : r.answered ? "closed" : "no answer";
      slot->MS = std::chrono::duration_cast<std::chrono::milliseconds>(r.elapsed).count();
    };
    try {
      tasks.emplace_back(run);
    } catch (const std::system_error&) {
      run();
    }
  }
  tasks.clear();  // joins every knock
  return ports;
}

}  // namespace

DeviceCheck checkDevice(CancelContext& ctx, const IPv4& ip, const std::optional<Device>& device,
                        const CheckDeps& deps) {
  const auto began = std::chrono::steady_clock::now();
  if (deps.touch) deps.touch(ip);
  DeviceCheck c;
  c.IP = ipText(ip);
  c.LinkLocal = ip[0] == 169 && ip[1] == 254;
  c.SameNet = sameNet(deps.nets(), ip);
  c.Ports = knockPorts(ctx, ip, checkLabels(device), deps);
  for (const auto& p : c.Ports)
    if (p.State != "no answer") c.Reachable = true;

  // A port's answer came from the hardware the entry names; without one,
  // only an entry confirmed during the check shows the device is there.
  const TimedArpTable table = deps.arp();
  auto it = table.find(c.IP);
  if (it != table.end() && (c.Reachable || answeredSince(it->second, began))) c.MAC = it->second.mac;
  if (!c.MAC.empty()) c.Reachable = true;

  c.Findings = checkFindings(c, device);
  return c;
}

CheckDeps systemCheckDeps() {
  CheckDeps d;
  d.nets = [] { return localNets(); };
  d.knock = [](CancelContext& ctx, const IPv4& ip, int port) {
    return knock(ctx, ip, port, checkKnockTimeout);
  };
  d.touch = [](const IPv4& ip) { discardSender()(ip); };
  d.arp = [] { return timedArpTable(); };
  return d;
}
