#include <gtest/gtest.h>

#include <mutex>
#include <set>

#include "net_fixtures.h"
#include "base/cancel.h"
#include "troubleshoot/check.h"

namespace {

// Knock results per port (absent: no answer), an ARP table, and local networks.
// `arp` entries were confirmed during the check, `stale` ones a minute before
// it, `untimed` ones come from a system that tells no times.
struct World {
  std::map<int, KnockResult> ports;
  ArpTable arp, stale, untimed;
  std::vector<IPv4> touched;
  std::vector<localNet> nets = {lan("en0", "192.168.1.10", "255.255.255.0")};
  std::set<int> knocked;
  std::mutex mu;
  bool arpAfterKnocks = true;

  CheckDeps deps() {
    CheckDeps d;
    d.nets = [this] { return nets; };
    d.knock = [this](CancelContext&, const IPv4&, int port) {
      std::lock_guard<std::mutex> l(mu);
      knocked.insert(port);
      auto it = ports.find(port);
      return it == ports.end() ? KnockResult{false, false, std::chrono::milliseconds(1500)} : it->second;
    };
    d.touch = [this](const IPv4& ip) {
      std::lock_guard<std::mutex> l(mu);
      if (knocked.empty()) touched.push_back(ip);  // before the knocks
    };
    d.arp = [this] {
      std::lock_guard<std::mutex> l(mu);
      if (knocked.empty()) arpAfterKnocks = false;
      TimedArpTable table;
      const auto now = std::chrono::steady_clock::now();
      for (const auto& [ip, mac] : stale) table[ip] = {mac, now - std::chrono::minutes(1)};
      for (const auto& [ip, mac] : untimed) table[ip] = {mac, std::nullopt};
      for (const auto& [ip, mac] : arp) table[ip] = {mac, now};
      return table;
    };
    return d;
  }
};

DeviceCheck run(World& w, const char* ip, const std::optional<Device>& dev = std::nullopt) {
  CancelContext ctx;
  return checkDevice(ctx, ip4(ip), dev, w.deps());
}

std::vector<std::string> texts(const DeviceCheck& c) {
  std::vector<std::string> out;
  for (const auto& f : c.Findings) out.push_back(f.Level + ": " + f.Text);
  return out;
}

}  // namespace

TEST(CheckLabels, DefaultsServicesAndOpenPorts) {
  auto labels = checkLabels(std::nullopt);
  EXPECT_EQ(labels, (std::map<int, std::string>{
                        {80, "Web (HTTP)"}, {443, "Web (HTTPS)"}, {554, "RTSP video"}, {5960, "NDI messaging"}}));

  Device d;
  d.Services = {{"_http._tcp", "Stage Display", 80, nullptr},
                {"_netaudio-arc._udp", "Dante", 4440, nullptr},
                {"_ndi._tcp", "NDI box", 0, nullptr},
                {"tcp/22", "SSH", 22, nullptr},
                {"tcp/9100", "Raw printing", 9100, nullptr},
                {"_rtsp._tcp", "", 8554, nullptr},
                {"_http._tcp", "Second", 80, nullptr}};  // a later service on the same port wins
  d.Ports = {22, 23, 9100, 12345};
  labels = checkLabels(d);
  EXPECT_EQ(labels, (std::map<int, std::string>{{22, "SSH"},
                                                {23, "Telnet"},
                                                {80, "Second"},
                                                {443, "Web (HTTPS)"},
                                                {554, "RTSP video"},
                                                {5960, "NDI messaging"},
                                                {8554, "_rtsp._tcp"},
                                                {9100, "Raw printing"},
                                                {12345, ""}}));
}

TEST(CheckDevice, UnknownAddressSilentEverywhere) {
  World w;
  DeviceCheck c = run(w, "192.168.1.77");
  ASSERT_EQ(c.Ports.size(), 4u);
  const int order[] = {80, 443, 554, 5960};
  const char* labels[] = {"Web (HTTP)", "Web (HTTPS)", "RTSP video", "NDI messaging"};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(c.Ports[i].Port, order[i]);
    EXPECT_EQ(c.Ports[i].Label, labels[i]);
    EXPECT_EQ(c.Ports[i].State, "no answer");
    EXPECT_EQ(c.Ports[i].MS, 1500);
  }
  EXPECT_FALSE(c.Reachable);
  EXPECT_EQ(c.SameNet, "en0");
  EXPECT_TRUE(w.arpAfterKnocks);
  ASSERT_EQ(c.Findings.size(), 2u);
  EXPECT_EQ(c.Findings[0].Level, "bad");
  EXPECT_EQ(c.Findings[0].Text, "The device did not answer at 192.168.1.77.");
  EXPECT_EQ(c.Findings[0].Fix,
            "Check it is powered on and its link light is lit, try another cable or switch port, and confirm its "
            "address has not changed (scan again).");
  EXPECT_EQ(c.Findings[1].Level, "ok");
  EXPECT_EQ(c.Findings[1].Text, "It is on the same subnet as this computer (en0).");
  EXPECT_EQ(c.Findings[1].Fix, "");
}

TEST(CheckDevice, StatesAndRoundedTimes) {
  World w;
  w.ports[80] = {true, true, std::chrono::microseconds(1900)};
  w.ports[554] = {false, true, std::chrono::microseconds(999)};
  DeviceCheck c = run(w, "192.168.1.20");
  EXPECT_EQ(c.Ports[0].State, "open");
  EXPECT_EQ(c.Ports[0].MS, 1);
  EXPECT_EQ(c.Ports[1].State, "no answer");
  EXPECT_EQ(c.Ports[2].State, "closed");
  EXPECT_EQ(c.Ports[2].MS, 0);
  EXPECT_TRUE(c.Reachable);
  EXPECT_EQ(texts(c)[0], "ok: The device is answering at 192.168.1.20.");

  World refusedOnly;
  refusedOnly.ports[5960] = {false, true, std::chrono::milliseconds(3)};
  EXPECT_TRUE(run(refusedOnly, "192.168.1.20").Reachable);

  World arpOnly;
  arpOnly.arp = {{"192.168.1.20", "00:1b:21:0a:0b:0c"}, {"192.168.1.2", "00:00:00:00:00:01"}};
  c = run(arpOnly, "192.168.1.20");
  EXPECT_TRUE(c.Reachable);
  EXPECT_EQ(c.MAC, "00:1b:21:0a:0b:0c");
  EXPECT_EQ(c.Findings[0].Level, "ok");
}

TEST(CheckDevice, SubnetAndSelfAssignedFindings) {
  struct Case {
    const char* ip;
    std::vector<localNet> nets;
    std::vector<std::string> findings;
  } cases[] = {
      {"10.0.0.5",
       {lan("en0", "192.168.1.10", "255.255.255.0")},
       {"bad: The device did not answer at 10.0.0.5.", "warn: It is on a different subnet from this computer."}},
      {"169.254.3.4",
       {lan("en0", "192.168.1.10", "255.255.255.0")},
       {"bad: The device did not answer at 169.254.3.4.", "warn: The device has a self-assigned 169.254 address."}},
      {"169.254.3.4",
       {lan("en0", "192.168.1.10", "255.255.255.0"), lan("en5", "169.254.7.8", "255.255.0.0"),
        lan("en6", "169.254.9.9", "255.255.0.0")},
       {"bad: The device did not answer at 169.254.3.4.", "ok: It is on the same subnet as this computer (en5).",
        "warn: The device has a self-assigned 169.254 address."}},
      {"192.168.1.99", {}, {"bad: The device did not answer at 192.168.1.99.",
                            "warn: It is on a different subnet from this computer."}},
  };
  for (auto& c : cases) {
    World w;
    w.nets = c.nets;
    DeviceCheck r = run(w, c.ip);
    EXPECT_EQ(texts(r), c.findings) << c.ip;
    EXPECT_EQ(r.LinkLocal, std::string(c.ip).rfind("169.254.", 0) == 0);
  }
  World w;
  w.nets = {lan("en0", "192.168.1.10", "255.255.255.0")};
  DeviceCheck r = run(w, "10.0.0.5");
  EXPECT_EQ(r.Findings[1].Fix,
            "Bonjour, Dante and NDI discovery do not cross routers. Put this computer on the same network, give the "
            "device an address in your range, or use NDI Discovery Server or Dante Domain Manager for routed "
            "networks.");
  r = run(w, "169.254.3.4");
  EXPECT_EQ(r.Findings[1].Fix,
            "It never got an address from DHCP. Fine on a direct cable to this computer; on a network, check the DHCP "
            "server or set a static address on the device.");
}

TEST(CheckDevice, ChangedHardware) {
  Device d;
  d.IP = "192.168.1.20";
  d.MAC = "00:1b:21:0a:0b:0c";
  d.Ports = {22, 9100};
  d.Services = {{"tcp/22", "SSH", 22, nullptr}, {"tcp/9100", "Raw printing", 9100, nullptr}};
  World w;
  w.arp = {{"192.168.1.20", "00:1b:21:0a:0b:0d"}};
  DeviceCheck c = run(w, "192.168.1.20", d);
  std::vector<int> ports;
  for (const auto& p : c.Ports) ports.push_back(p.Port);
  EXPECT_EQ(ports, (std::vector<int>{22, 80, 443, 554, 5960, 9100}));
  EXPECT_EQ(w.knocked, (std::set<int>{22, 80, 443, 554, 5960, 9100}));
  EXPECT_EQ(c.Ports[0].Label, "SSH");
  EXPECT_EQ(c.Ports[5].Label, "Raw printing");
  ASSERT_EQ(c.Findings.size(), 3u);
  EXPECT_EQ(c.Findings[2].Level, "bad");
  EXPECT_EQ(c.Findings[2].Text,
            "A different piece of hardware now answers at this address (00:1b:21:0a:0b:0d, was 00:1b:21:0a:0b:0c).");
  EXPECT_EQ(c.Findings[2].Fix,
            "Two devices may share this IP address. Give one of them a different address or a DHCP reservation.");

  // Same hardware, no stored hardware, or nothing in the table now: no such finding.
  w.arp = {{"192.168.1.20", "00:1b:21:0a:0b:0c"}};
  EXPECT_EQ(run(w, "192.168.1.20", d).Findings.size(), 2u);
  d.MAC.clear();
  w.arp = {{"192.168.1.20", "00:1b:21:0a:0b:0d"}};
  EXPECT_EQ(run(w, "192.168.1.20", d).Findings.size(), 2u);
  d.MAC = "00:1b:21:0a:0b:0c";
  w.arp.clear();
  EXPECT_EQ(run(w, "192.168.1.20", d).Findings.size(), 2u);

  // Two devices answered at the address during a scan: the record holds both
  // hardware addresses, and the check says so last, whatever the table shows now.
  d.MACs = {"00:1b:21:0a:0b:0c", "00:1b:21:0a:0b:0d"};
  w.arp = {{"192.168.1.20", "00:1b:21:0a:0b:0d"}};
  c = run(w, "192.168.1.20", d);
  ASSERT_EQ(c.Findings.size(), 4u);
  EXPECT_EQ(c.Findings[3].Level, "bad");
  EXPECT_EQ(c.Findings[3].Text, "Two devices answer at 192.168.1.20: 00:1b:21:0a:0b:0c and 00:1b:21:0a:0b:0d.");
  EXPECT_EQ(c.Findings[3].Fix, "Give one of them another address; until then connections to either break at random.");
  w.arp.clear();
  c = run(w, "192.168.1.20", d);
  ASSERT_EQ(c.Findings.size(), 3u);
  EXPECT_EQ(c.Findings[2].Text, "Two devices answer at 192.168.1.20: 00:1b:21:0a:0b:0c and 00:1b:21:0a:0b:0d.");
}

// A neighbour the kernel no longer resolves keeps its last hardware address
// in the kernel's table: it is neither an answer nor a change of hardware.
TEST(CheckDevice, UnresolvedKernelEntryIsNoAnswer) {
  Device d;
  d.IP = "192.168.1.20";
  d.MAC = "00:1b:21:0a:0b:0c";
  World w;
  w.arp = parseARP(
      "IP address       HW type     Flags       HW address            Mask     Device\n"
      "192.168.1.20     0x1         0x0         00:1b:21:0a:0b:0d     *        en0\n"
      "192.168.1.21     0x1         0x0         00:1b:21:0a:0b:0c     *        en0\n");
  for (auto dev : {std::optional<Device>(d), std::optional<Device>()}) {
    DeviceCheck c = run(w, "192.168.1.20", dev);
    EXPECT_FALSE(c.Reachable);
    EXPECT_EQ(c.MAC, "");
    EXPECT_EQ(texts(c), (std::vector<std::string>{"bad: The device did not answer at 192.168.1.20.",
                                                  "ok: It is on the same subnet as this computer (en0)."}));
  }
  EXPECT_FALSE(run(w, "192.168.1.21").Reachable);
}

// A device that has just gone keeps a complete neighbour entry for a while:
// only an entry the neighbour confirmed after the check began is an answer.
// The check first sends the one datagram that makes the kernel re-check it.
TEST(CheckDevice, OnlyANeighbourConfirmedDuringTheCheckAnswers) {
  Device d;
  d.IP = "192.168.1.20";
  d.MAC = "00:1b:21:0a:0b:0c";
  struct Case {
    const char* what;
    ArpTable World::*table;
    bool portAnswers;
    bool reachable;
  } cases[] = {
      {"confirmed during the check", &World::arp, false, true},
      {"confirmed only before it (gone since)", &World::stale, false, false},
      {"confirmed before it, and a port answered", &World::stale, true, true},
      {"a system that tells no times", &World::untimed, false, true},
  };
  for (const Case& c : cases) {
    World w;
    (w.*c.table)["192.168.1.20"] = "00:1b:21:0a:0b:0d";
    if (c.portAnswers) w.ports[80] = {false, true, std::chrono::milliseconds(2)};
    DeviceCheck check = run(w, "192.168.1.20", d);
    EXPECT_EQ(check.Reachable, c.reachable) << c.what;
    EXPECT_EQ(check.MAC, c.reachable ? "00:1b:21:0a:0b:0d" : "") << c.what;
    EXPECT_EQ(check.Findings.front().Level, c.reachable ? "ok" : "bad") << c.what;
    EXPECT_EQ(check.Findings.size(), c.reachable ? 3u : 2u) << c.what;  // the changed hardware, when seen
    EXPECT_EQ(w.touched, std::vector<IPv4>{ip4("192.168.1.20")}) << c.what;
  }
}

TEST(CheckDevice, JSONShape) {
  World w;
  w.nets.clear();
  DeviceCheck c = run(w, "10.0.0.5");
  Json j = toJSON(c);
  const std::string head = R"({"ip":"10.0.0.5","reachable":false,"linkLocal":false,"ports":)";
  EXPECT_EQ(encodeJSON(j).substr(0, head.size()), head);
  EXPECT_FALSE(j.contains("sameNet"));
  EXPECT_FALSE(j.contains("mac"));
  const std::string port = R"x({"port":80,"label":"Web (HTTP)","state":"no answer","ms":1500})x";
  EXPECT_EQ(encodeJSON(j["ports"][0]), port);
  EXPECT_TRUE(j["findings"][0].contains("fix"));
  w.nets = {lan("en0", "10.0.0.1", "255.0.0.0")};
  w.arp = {{"10.0.0.5", "00:1b:21:0a:0b:0c"}};
  j = toJSON(run(w, "10.0.0.5"));
  EXPECT_EQ(j["sameNet"], "en0");
  EXPECT_EQ(j["mac"], "00:1b:21:0a:0b:0c");
  EXPECT_FALSE(j["findings"][0].contains("fix"));  // an "ok" finding has no fix
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"ip", "reachable", "sameNet", "linkLocal", "mac", "ports", "findings"}));
}
