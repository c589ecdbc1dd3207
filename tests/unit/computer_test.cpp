#include <gtest/gtest.h>

#include <map>

#include "devices/store.h"
#include "troubleshoot/computer.h"

namespace {

// A stubbed interface table: name -> addresses "a.b.c.d/len", entries in the order given.
std::vector<localNet> nets(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::map<std::string, std::shared_ptr<IfaceDesc>> ifaces;
  std::vector<localNet> out;
  for (const auto& [name, cidr] : entries) {
    auto& d = ifaces[name];
    if (!d) {
      d = std::make_shared<IfaceDesc>();
      d->name = name;
    }
    localNet n;
    n.Iface = d;
    size_t slash = cidr.find('/');
    auto ip = parseIPv4(cidr.substr(0, slash));
    EXPECT_TRUE(ip) << cidr;
    n.IP = ip.value_or(IPv4{});
    int len = std::stoi(cidr.substr(slash + 1));
    uint32_t m = len == 0 ? 0 : ~uint32_t(0) << (32 - len);
    n.Mask = {uint8_t(m >> 24), uint8_t(m >> 16), uint8_t(m >> 8), uint8_t(m)};
    out.push_back(n);
  }
  return out;
}

const char* kSelfFix =
    "Nothing gave it an address. That is normal on a direct cable to one Dante or NDI device with no router. "
    "Otherwise check the cable and that a DHCP server (usually the router) is on that network.";
const char* kVpnFix =
    "VPNs often block or reroute the discovery traffic this scan uses. Disconnect the VPN and scan again if "
    "devices are missing.";
const char* kMultiFix =
    "Discovery goes out of each one, but your control software may pick the wrong one. Turn off Wi-Fi when "
    "you are cabled to a show network, or choose the right interface in Dante Controller or NDI Tools.";

}  // namespace

TEST(Computer, VpnLike) {
  for (const char* yes : {"WG0", "wg0", "ppp0", "ipsec1", "Tailscale0", "utun3", "tun0", "tap1", "my-vpn",
                          "ZeroTier1", "nordlynx", "WireGuard", "startap1"})  // "startap1" holds "tap"
    EXPECT_TRUE(vpnLike(yes)) << yes;
  for (const char* no : {"en0", "bridge0", "eth1", "lo", "wlan0", "", "enp3s0", "w-g"}) EXPECT_FALSE(vpnLike(no)) << no;
}

TEST(Computer, SubnetText) {
  EXPECT_EQ(subnetText({192, 168, 1, 10}, {255, 255, 255, 0}), "192.168.1.10/24");
  EXPECT_EQ(subnetText({10, 8, 0, 2}, {255, 255, 255, 255}), "10.8.0.2/32");
  EXPECT_EQ(subnetText({10, 8, 0, 2}, {0, 0, 0, 0}), "10.8.0.2/0");
  EXPECT_EQ(subnetText({169, 254, 7, 8}, {255, 255, 0, 0}), "169.254.7.8/16");
  EXPECT_EQ(subnetText({192, 168, 1, 10}, {255, 255, 0, 255}), "192.168.1.10/ffff00ff");
  EXPECT_EQ(subnetText({192, 168, 1, 10}, {0, 0, 0, 1}), "192.168.1.10/00000001");
}

TEST(Computer, Findings) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> table;
    std::vector<Finding> want;
  } cases[] = {
      {"one ordinary", {{"en0", "192.168.1.10/24"}}, {{"ok", "This computer has a normal network address.", ""}}},
      {"two ordinary interfaces",
       {{"en1", "10.0.0.5/8"}, {"en0", "192.168.1.10/24"}},
       {{"warn", "This computer is on more than one network at once.", kMultiFix}}},
      {"ordinary and a VPN",
       {{"utun3", "10.8.0.2/24"}, {"en0", "192.168.1.10/24"}},
       {{"warn", "utun3 looks like a VPN (10.8.0.2).", kVpnFix}}},
      {"self-assigned only",
       {{"en5", "169.254.12.34/16"}},
       {{"warn", "en5 has a self-assigned address (169.254.12.34).", kSelfFix}}},
      {"self-assigned and VPN-like: self-assigned only",
       {{"wg0", "169.254.1.2/16"}},
       {{"warn", "wg0 has a self-assigned address (169.254.1.2).", kSelfFix}}},
      {"two addresses on one interface",
       {{"eth0", "198.18.1.11/24"}, {"eth0", "198.18.1.12/24"}},
       {{"warn", "This computer is on more than one network at once.", kMultiFix}}},
      {"nothing up",
       {},
       {{"bad", "This computer has no active network connection.",
         "Plug in the network cable or join the Wi-Fi network the devices are on, then scan again."}}},
      {"everything, findings in name order, several networks last",
       {{"wg0", "10.9.0.1/24"},
        {"en5", "169.254.7.8/16"},
        {"eth1", "10.0.0.5/8"},
        {"en0", "192.168.1.10/24"},
        {"tun1", "169.254.9.9/16"}},
       {{"warn", "en5 has a self-assigned address (169.254.7.8).", kSelfFix},
        {"warn", "tun1 has a self-assigned address (169.254.9.9).", kSelfFix},
        {"warn", "wg0 looks like a VPN (10.9.0.1).", kVpnFix},
        {"warn", "This computer is on more than one network at once.", kMultiFix}}},
      {"only VPNs: no ok beside them",
       {{"ppp0", "10.1.0.1/32"}},
       {{"warn", "ppp0 looks like a VPN (10.1.0.1).", kVpnFix}}},
  };
  for (const auto& c : cases) {
    ComputerInfo info = computerInfoFrom(nets(c.table));
    ASSERT_EQ(info.Findings.size(), c.want.size()) << c.name;
    for (size_t i = 0; i < c.want.size(); ++i) {
      EXPECT_EQ(info.Findings[i].Level, c.want[i].Level) << c.name;
      EXPECT_EQ(info.Findings[i].Text, c.want[i].Text) << c.name;
      EXPECT_EQ(info.Findings[i].Fix, c.want[i].Fix) << c.name;
    }
  }
}

TEST(Computer, InterfacesSortedAndWritten) {
  std::vector<localNet> table =
      nets({{"utun2", "10.8.0.2/24"}, {"en1", "169.254.3.4/16"}, {"en0", "192.168.1.20/24"}, {"en0", "10.1.1.1/8"}});
  // Links: en0 gigabit, en1 Wi-Fi of unknown speed and duplex (left out), utun2 nothing known.
  auto en0 = std::make_shared<IfaceDesc>(*table[2].Iface);
  en0->link = {LinkMedium::wired, 1000, LinkDuplex::full};
  table[2].Iface = table[3].Iface = en0;
  auto en1 = std::make_shared<IfaceDesc>(*table[1].Iface);
  en1->link = {LinkMedium::wifi, 0, LinkDuplex::unknown};
  table[1].Iface = en1;
  ComputerInfo info = computerInfoFrom(table);
  std::vector<std::string> order;
  for (const auto& i : info.Interfaces) order.push_back(i.Name + " " + i.IP);
  EXPECT_EQ(order, (std::vector<std::string>{"en0 192.168.1.20", "en0 10.1.1.1", "en1 169.254.3.4", "utun2 10.8.0.2"}));
  EXPECT_EQ(encodeJSON(computerJSON(info)),
            R"({"findings":[)"
            R"({"level":"warn","text":"en1 has a self-assigned address (169.254.3.4).","fix":")" +
                std::string(kSelfFix) +
                R"("},{"level":"warn","text":"utun2 looks like a VPN (10.8.0.2).","fix":")" + kVpnFix +
                R"("},{"level":"warn","text":"This computer is on more than one network at once.","fix":")" +
                kMultiFix +
                R"("}],"interfaces":[)"
                R"({"name":"en0","ip":"192.168.1.20","subnet":"192.168.1.20/24","linkLocal":false,"vpn":false,)"
                R"("medium":"wired","speed":1000,"duplex":"full"},)"
                R"({"name":"en0","ip":"10.1.1.1","subnet":"10.1.1.1/8","linkLocal":false,"vpn":false,)"
                R"("medium":"wired","speed":1000,"duplex":"full"},)"
                R"({"name":"en1","ip":"169.254.3.4","subnet":"169.254.3.4/16","linkLocal":true,"vpn":false,)"
                R"("medium":"wifi"},)"
                R"({"name":"utun2","ip":"10.8.0.2","subnet":"10.8.0.2/24","linkLocal":false,"vpn":true,)"
                R"("medium":"other"}]})");
  EXPECT_EQ(encodeJSON(computerJSON(computerInfoFrom({}))),
            R"({"findings":[{"level":"bad","text":"This computer has no active network connection.",)"
            R"("fix":"Plug in the network cable or join the Wi-Fi network the devices are on, then scan again."}],)"
            R"("interfaces":null})");
}
