// The wire's facts and findings: link files, the wire log, the findings of
// the computer block about links, strangers and conflicts, and conflicts
// into the device records.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "devices/store.h"
#include "devices/wire.h"
#include "net_fixtures.h"
#include "scan/conflicts.h"
#include "troubleshoot/computer.h"
#include "troubleshoot/wire_findings.h"

namespace fs = std::filesystem;

namespace {

// A folder in the form of /sys/class/net, removed at the end.
struct SysNet {
  fs::path root = fs::temp_directory_path() / ("wire-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                                "-" + std::to_string(reinterpret_cast<uintptr_t>(this)));
  SysNet() { fs::create_directories(root); }
  ~SysNet() { fs::remove_all(root); }
  void file(const std::string& iface, const std::string& name, const std::string& text) {
    fs::create_directories(root / iface);
    std::ofstream(root / iface / name) << text;
  }
  void folder(const std::string& iface, const std::string& name) { fs::create_directories(root / iface / name); }
};

}  // namespace

TEST(LinkFiles, ReadAsTheKernelWritesThem) {
  SysNet sys;
  sys.file("eth0", "type", "1\n");
  sys.file("eth0", "speed", "1000\n");
  sys.file("eth0", "duplex", "full\n");
  sys.file("eth1", "type", "1\n");
  sys.file("eth1", "speed", "100\n");
  sys.file("eth1", "duplex", "half\n");
  sys.file("down0", "type", "1\n");  // a link that is down: the kernel refuses speed; no such file here
  sys.file("down0", "duplex", "unknown\n");
  sys.file("odd0", "type", "1\n");
  sys.file("odd0", "speed", "-1\n");
  sys.file("old0", "type", "1\n");
  sys.file("old0", "speed", "4294967295\n");
  sys.file("junk0", "speed", "100 Mb/s\n");
  sys.file("wlan0", "type", "1\n");
  sys.folder("wlan0", "wireless");
  sys.file("wlp2s0", "type", "1\n");
  sys.folder("wlp2s0", "phy80211");
  sys.file("wl1", "type", "1\n");
  sys.file("wl1", "uevent", "INTERFACE=wl1\nDEVTYPE=wlan\nIFINDEX=4\n");
  sys.file("br0", "type", "1\n");
  sys.file("br0", "uevent", "DEVTYPE=bridge\n");
  sys.file("ppp0", "type", "512\n");
  sys.file("tun0", "type", "65534\n");
  struct Case {
    const char* name;
    LinkMedium medium;
    unsigned speed;
    LinkDuplex duplex;
  } cases[] = {
      {"eth0", LinkMedium::wired, 1000, LinkDuplex::full},   {"eth1", LinkMedium::wired, 100, LinkDuplex::half},
      {"down0", LinkMedium::wired, 0, LinkDuplex::unknown},  {"odd0", LinkMedium::wired, 0, LinkDuplex::unknown},
      {"old0", LinkMedium::wired, 0, LinkDuplex::unknown},   {"junk0", LinkMedium::other, 0, LinkDuplex::unknown},
      {"wlan0", LinkMedium::wifi, 0, LinkDuplex::unknown},   {"wlp2s0", LinkMedium::wifi, 0, LinkDuplex::unknown},
      {"wl1", LinkMedium::wifi, 0, LinkDuplex::unknown},     {"br0", LinkMedium::wired, 0, LinkDuplex::unknown},
      {"ppp0", LinkMedium::other, 0, LinkDuplex::unknown},   {"tun0", LinkMedium::other, 0, LinkDuplex::unknown},
      {"missing", LinkMedium::other, 0, LinkDuplex::unknown}, {"../eth0", LinkMedium::other, 0, LinkDuplex::unknown},
      {"..", LinkMedium::other, 0, LinkDuplex::unknown},      {"", LinkMedium::other, 0, LinkDuplex::unknown},
  };
  for (const Case& c : cases) {
    const LinkFacts l = linkFromSysfs(sys.root.string(), c.name);
    EXPECT_EQ(l.medium, c.medium) << c.name;
    EXPECT_EQ(l.speedMbps, c.speed) << c.name;
    EXPECT_EQ(l.duplex, c.duplex) << c.name;
  }
}

TEST(LinkFiles, WindowsAdapterRows) {
  const uint64_t unknown = ~uint64_t(0);
  struct Case {
    bool wifi, ethernet;
    uint64_t tx, rx;
    LinkMedium medium;
    unsigned speed;
  } cases[] = {
      {false, true, 1000000000, 1000000000, LinkMedium::wired, 1000},
      {false, true, 100000000, 1000000000, LinkMedium::wired, 100},  // the slower way counts
      {false, true, unknown, 100000000, LinkMedium::wired, 100},
      {false, true, unknown, unknown, LinkMedium::wired, 0},
      {false, true, 0, 0, LinkMedium::wired, 0},
      {true, true, 866700000, 585000000, LinkMedium::wifi, 585},
      {false, false, 10000000, 10000000, LinkMedium::other, 10},
      {false, true, 999999, 999999, LinkMedium::wired, 0},  // below 1 Mb/s: unknown rather than 0
  };
  for (const Case& c : cases) {
    const LinkFacts l = adapterLink(c.wifi, c.ethernet, c.tx, c.rx);
    EXPECT_EQ(l.medium, c.medium) << c.tx << " " << c.rx;
    EXPECT_EQ(l.speedMbps, c.speed) << c.tx << " " << c.rx;
    EXPECT_EQ(l.duplex, LinkDuplex::unknown);
  }
}

namespace {

struct Iface {
  const char* name;
  unsigned index;
  LinkFacts link;
  std::vector<const char*> cidrs;
};

std::vector<localNet> table(const std::vector<Iface>& ifaces) {
  std::vector<localNet> out;
  for (const Iface& i : ifaces) {
    auto d = std::make_shared<IfaceDesc>(IfaceDesc{i.name, i.index, 0, i.link});
    for (const std::string cidr : i.cidrs) {
      const size_t slash = cidr.find('/');
      const unsigned len = std::stoul(cidr.substr(slash + 1));
      out.push_back({d, ip4(cidr.substr(0, slash).c_str()), ipFromValue(len == 0 ? 0 : ~uint32_t(0) << (32 - len))});
    }
  }
  return out;
}

std::set<IPv4> ips(const std::vector<const char*>& texts) {
  std::set<IPv4> out;
  for (const char* t : texts) out.insert(ip4(t));
  return out;
}

const LinkFacts gigabit{LinkMedium::wired, 1000, LinkDuplex::full};

const char* kOk = "This computer has a normal network address.";
const char* kOtherRangeFix250 =
    "They are cabled to this network but set for another. Give them addresses in your range, or add a second "
    "address such as 192.168.0.250 to this computer (no device answered from it in this scan).";

std::vector<std::string> texts(const ComputerInfo& info) {
  std::vector<std::string> out;
  for (const Finding& f : info.Findings) out.push_back(f.Level + ": " + f.Text);
  return out;
}

}  // namespace

TEST(WireFindings, InTheirOrder) {
  WireFacts conflict;
  conflict.conflicts[ip4("198.18.4.20")] = {"02:00:00:00:00:11", "02:00:00:00:00:22"};
  WireFacts three;
  three.conflicts[ip4("198.18.4.9")] = {"02:00:00:00:00:01", "02:00:00:00:00:02", "02:00:00:00:00:03"};
  WireFacts strangers;
  strangers.strangers[1] = ips({"192.168.0.22", "192.168.0.20", "10.1.2.3", "198.18.1.50", "169.254.3.3",
                                "169.254.3.4", "192.168.0.21"});
  WireFacts onSecond;  // heard on eth1, the only interface with index 2
  onSecond.strangers[2] = ips({"192.168.0.20", "169.254.9.9"});
  WireFacts inOtherNet;
  inOtherNet.strangers[1] = ips({"10.0.0.7"});
  WireFacts onVpn;
  onVpn.strangers[3] = ips({"10.20.0.1", "169.254.1.1"});
  WireFacts mixed = strangers;
  mixed.conflicts = conflict.conflicts;

  struct Case {
    const char* what;
    std::vector<Iface> ifaces;
    WireFacts facts;
    std::vector<std::string> want;
  } cases[] = {
      {"gigabit wired: ok", {{"eth0", 1, gigabit, {"198.18.1.10/24"}}}, {}, {std::string("ok: ") + kOk}},
      {"link unknown: ok", {{"eth0", 1, {}, {"198.18.1.10/24"}}}, {}, {std::string("ok: ") + kOk}},
      {"Wi-Fi, its speed not judged",
       {{"wlan0", 1, {LinkMedium::wifi, 300, LinkDuplex::full}, {"192.168.1.10/24"}}},
       {},
       {"warn: wlan0 is a Wi-Fi connection."}},
      {"Wi-Fi with only a self-assigned address: that finding alone",
       {{"wlan0", 1, {LinkMedium::wifi, 0, LinkDuplex::unknown}, {"169.254.1.2/16"}}},
       {},
       {"warn: wlan0 has a self-assigned address (169.254.1.2)."}},
      {"slow and half duplex",
       {{"eth0", 1, {LinkMedium::wired, 100, LinkDuplex::half}, {"198.18.1.10/24"}}},
       {},
       {"warn: eth0 runs at 100 Mb/s.", "bad: eth0 runs at half duplex."}},
      {"a VPN's link is not judged",
       {{"eth0", 1, gigabit, {"198.18.1.10/24"}}, {"tap0", 3, {LinkMedium::wired, 10, LinkDuplex::half}, {"10.8.0.2/24"}}},
       {},
       {"warn: tap0 looks like a VPN (10.8.0.2)."}},
      {"a conflict", {{"eth0", 1, gigabit, {"198.18.4.10/24"}}}, conflict,
       {"bad: Two devices answer at 198.18.4.20: 02:00:00:00:00:11 and 02:00:00:00:00:22."}},
      {"three at one address", {{"eth0", 1, gigabit, {"198.18.4.10/24"}}}, three,
       {"bad: 3 devices answer at 198.18.4.9: 02:00:00:00:00:01, 02:00:00:00:00:02 and 02:00:00:00:00:03."}},
      {"strangers: self-assigned, then each /24 in order, own network left out",
       {{"eth0", 1, gigabit, {"198.18.1.10/24"}}},
       strangers,
       {"warn: 2 devices on eth0 have self-assigned 169.254 addresses and this computer does not.",
        "warn: 1 device on eth0 has an address in 10.1.2.x, which this computer is not on.",
        "warn: 3 devices on eth0 have addresses in 192.168.0.x, which this computer is not on."}},
      {"ordinary devices on a self-assigned interface",
       {{"eth0", 1, gigabit, {"198.18.1.10/24"}}, {"eth1", 2, gigabit, {"169.254.5.5/16"}}},
       onSecond,
       {"warn: eth1 has a self-assigned address (169.254.5.5).",
        "warn: 1 device on eth1 has an ordinary address and this computer has only a self-assigned one."}},
      {"a source in another interface's network is no stranger",
       {{"eth0", 1, gigabit, {"198.18.1.10/24"}}, {"eth1", 2, gigabit, {"10.0.0.5/8"}}},
       inOtherNet,
       {"warn: This computer is on more than one network at once."}},
      {"strangers heard on a VPN say nothing",
       {{"eth0", 1, gigabit, {"198.18.1.10/24"}}, {"wg0", 3, {}, {"10.9.0.1/24"}}},
       onVpn,
       {"warn: wg0 looks like a VPN (10.9.0.1)."}},
      {"everything: addresses, networks, links by name, strangers, conflicts",
       {{"eth1", 2, {LinkMedium::wifi, 0, LinkDuplex::unknown}, {"10.200.0.5/16"}},
        {"eth0", 1, {LinkMedium::wired, 100, LinkDuplex::full}, {"198.18.1.10/24"}},
        {"en5", 4, {LinkMedium::wired, 10, LinkDuplex::half}, {"169.254.7.8/16"}}},
       mixed,
       {"warn: en5 has a self-assigned address (169.254.7.8).",
        "warn: This computer is on more than one network at once.", "warn: en5 runs at 10 Mb/s.",
        "bad: en5 runs at half duplex.", "warn: eth0 runs at 100 Mb/s.", "warn: eth1 is a Wi-Fi connection.",
        "warn: 2 devices on eth0 have self-assigned 169.254 addresses and this computer does not.",
        "warn: 1 device on eth0 has an address in 10.1.2.x, which this computer is not on.",
        "warn: 3 devices on eth0 have addresses in 192.168.0.x, which this computer is not on.",
        "bad: Two devices answer at 198.18.4.20: 02:00:00:00:00:11 and 02:00:00:00:00:22."}},
  };
  for (const Case& c : cases) {
    const ComputerInfo info = computerInfoFrom(table(c.ifaces), c.facts, {});
    EXPECT_EQ(texts(info), c.want) << c.what;
  }
}

TEST(WireFindings, FixesAndTheSuggestedAddress) {
  WireFacts facts;
  facts.strangers[1] = ips({"192.168.0.20", "192.168.0.249"});
  const std::vector<localNet> nets = table({{"eth0", 1, gigabit, {"198.18.1.10/24"}}});
  const auto held = [](std::set<IPv4> s) { return [s](const IPv4& ip) { return s.count(ip) > 0; }; };

  ComputerInfo info = computerInfoFrom(nets, facts, held({}));
  ASSERT_EQ(info.Findings.size(), 1u);
  EXPECT_EQ(info.Findings[0].Fix, kOtherRangeFix250);

  // .250 held by the store, .249 heard: the next one down.
  info = computerInfoFrom(nets, facts, held(ips({"192.168.0.250"})));
  ASSERT_EQ(info.Findings.size(), 1u);
  EXPECT_NE(info.Findings[0].Fix.find("such as 192.168.0.248 to this computer"), std::string::npos)
      << info.Findings[0].Fix;

  // Every address taken: the fix names no example.
  info = computerInfoFrom(nets, facts, [](const IPv4&) { return true; });
  ASSERT_EQ(info.Findings.size(), 1u);
  EXPECT_EQ(info.Findings[0].Fix,
            "They are cabled to this network but set for another. Give them addresses in your range, or add a "
            "second address in 192.168.0.x to this computer.");

  // Down from .250 to .2, then .251 to .254; never .0, .1 or .255.
  std::set<IPv4> taken;
  for (int h = 2; h <= 250; ++h) taken.insert(ipFromValue(0xc0a80000u | h));
  const auto inTaken = [&taken](const IPv4& ip) { return taken.count(ip) > 0; };
  EXPECT_EQ(freeAddressIn(ip4("192.168.0.77"), inTaken), ip4("192.168.0.251"));
  for (int h = 251; h <= 254; ++h) taken.insert(ipFromValue(0xc0a80000u | h));
  EXPECT_EQ(freeAddressIn(ip4("192.168.0.77"), inTaken), std::nullopt);

  // The link fixes, word for word.
  const std::vector<Finding> link = linkFindings({"eth0", 1, {LinkMedium::wired, 100, LinkDuplex::half},
                                                  {lan("eth0", "198.18.1.10", "255.255.255.0")}});
  ASSERT_EQ(link.size(), 2u);
  EXPECT_EQ(link[0].Fix,
            "Audio and video networks need gigabit. Check the cable (a damaged pair drops the link to 100 Mb/s) "
            "and the switch port.");
  EXPECT_EQ(link[1].Fix,
            "Set the switch port and this computer both to automatic; a fixed speed on one side causes a duplex "
            "mismatch and lost packets.");
  const std::vector<Finding> wifi = linkFindings({"wlan0", 1, {LinkMedium::wifi, 0, LinkDuplex::unknown},
                                                  {lan("wlan0", "192.168.1.10", "255.255.255.0")}});
  ASSERT_EQ(wifi.size(), 1u);
  EXPECT_EQ(wifi[0].Fix,
            "Dante and NDI need a cable: Wi-Fi drops and delays multicast. Connect to the show network by cable.");
}

TEST(WireFindings, SuggestionNeverAnAddressTheStoreHolds) {
  Store store;
  WireLog& wire = store.wire();
  wire.began(WireLog::Clock::now());
  wire.heard(1, ip4("198.19.77.20"));
  wire.ended(true);
  store.Update("198.19.77.20", [](Device&) {});
  store.Update("198.19.77.250", [](Device&) {});
  const ComputerInfo info = computerInfoFrom(table({{"eth0", 1, gigabit, {"198.18.40.10/24"}}}), store);
  ASSERT_EQ(info.Findings.size(), 1u);
  EXPECT_NE(info.Findings[0].Fix.find("such as 198.19.77.249 to this computer"), std::string::npos)
      << info.Findings[0].Fix;
}

TEST(WireLog, StrangersOfTheLastScan) {
  WireLog log;
  const auto t0 = WireLog::Clock::now();
  log.heard(1, ip4("10.0.0.1"));  // no scan runs: ignored
  EXPECT_TRUE(log.facts().strangers.empty());

  log.began(t0);
  log.heard(1, ip4("10.0.0.2"));
  log.heard(1, ip4("10.0.0.2"));
  log.heard(2, ip4("169.254.1.1"));
  EXPECT_EQ(log.facts().strangers, (std::map<unsigned, std::set<IPv4>>{{1, ips({"10.0.0.2"})}, {2, ips({"169.254.1.1"})}}));
  log.ended(true);

  // A running scan adds to the last one's; its end replaces them.
  log.began(t0);
  log.heard(1, ip4("10.0.0.3"));
  EXPECT_EQ(log.facts().strangers[1], ips({"10.0.0.2", "10.0.0.3"}));
  log.ended(true);
  EXPECT_EQ(log.facts().strangers, (std::map<unsigned, std::set<IPv4>>{{1, ips({"10.0.0.3"})}}));

  // A stopped scan only adds.
  log.began(t0);
  log.heard(1, ip4("10.0.0.4"));
  log.ended(false);
  EXPECT_EQ(log.facts().strangers[1], ips({"10.0.0.3", "10.0.0.4"}));

  // A flood of forged sources is bounded.
  log.began(t0);
  for (uint32_t i = 0; i < 3 * WireLog::maxStrangers; ++i) log.heard(1 + i % 3, ipFromValue(0x0b000000u + i));
  size_t n = 0;
  for (const auto& [iface, s] : log.facts().strangers) n += s.size();
  EXPECT_EQ(n, WireLog::maxStrangers + 2);  // the last scan's two, and the running one's bound
  log.ended(true);
  n = 0;
  for (const auto& [iface, s] : log.facts().strangers) n += s.size();
  EXPECT_EQ(n, WireLog::maxStrangers);
}

TEST(WireLog, ConflictsComeAndGo) {
  using namespace std::chrono_literals;
  WireLog log;
  const std::string a = "02:00:00:00:00:11", b = "02:00:00:00:00:22", c = "02:00:00:00:00:33";
  const IPv4 x = ip4("198.18.4.20"), y = ip4("198.18.4.21");
  auto t = WireLog::Clock::now();
  const std::map<IPv4, std::vector<std::string>> none;

  // One address, two hardware addresses in one scan; one answer from before
  // the scan began does not count.
  log.began(t);
  log.answered(x, a, t - 1s);
  log.answered(x, b, t + 1s);
  EXPECT_EQ(log.facts().conflicts, none);
  log.answered(x, a, std::nullopt);  // a system that tells no time: now
  EXPECT_EQ(log.facts().conflicts, (std::map<IPv4, std::vector<std::string>>{{x, {a, b}}}));  // shown at once
  log.ended(true);
  EXPECT_EQ(log.facts().conflicts, (std::map<IPv4, std::vector<std::string>>{{x, {a, b}}}));

  // A later scan that sees only one of them there keeps the conflict: the
  // kernel asks the entry's own hardware again, so the other stays unseen.
  t += 60s;
  log.began(t);
  log.answered(x, b, t + 1s);
  log.ended(true);
  EXPECT_EQ(log.facts().conflicts, (std::map<IPv4, std::vector<std::string>>{{x, {a, b}}}));

  // A third one joins.
  t += 60s;
  log.began(t);
  log.answered(x, c, t + 1s);
  log.answered(x, b, t + 2s);
  log.ended(false);
  EXPECT_EQ(log.facts().conflicts, (std::map<IPv4, std::vector<std::string>>{{x, {a, b, c}}}));

  // a moves to another address: it leaves; then c does, and with one left the conflict is over.
  t += 60s;
  log.began(t);
  log.answered(y, a, t + 1s);
  log.answered(x, b, t + 1s);
  log.ended(true);
  EXPECT_EQ(log.facts().conflicts, (std::map<IPv4, std::vector<std::string>>{{x, {b, c}}}));
  t += 60s;
  log.began(t);
  log.answered(y, c, t + 1s);
  log.ended(true);
  EXPECT_EQ(log.facts().conflicts, none);

  // Outside a scan nothing is noted.
  log.answered(y, b, std::nullopt);
  log.answered(y, c, std::nullopt);
  EXPECT_EQ(log.facts().conflicts, none);
}

TEST(WireLog, ConflictsIntoTheRecords) {
  Store store;
  store.Update("198.18.4.20", [](Device& d) { d.MAC = "02:00:00:00:00:11"; });
  store.Update("198.18.4.21", [](Device&) {});
  WireLog& log = store.wire();
  const auto t = WireLog::Clock::now();
  log.began(t);
  log.answered(ip4("198.18.4.20"), "02:00:00:00:00:22", std::nullopt);
  log.answered(ip4("198.18.4.20"), "02:00:00:00:00:11", std::nullopt);
  log.answered(ip4("198.18.4.30"), "02:00:00:00:00:33", std::nullopt);  // no record: nothing to write
  log.answered(ip4("198.18.4.30"), "02:00:00:00:00:44", std::nullopt);
  log.ended(true);
  applyConflicts(store);
  auto list = store.List();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].MACs, (std::vector<std::string>{"02:00:00:00:00:11", "02:00:00:00:00:22"}));
  EXPECT_EQ(list[0].MAC, "02:00:00:00:00:11");
  EXPECT_TRUE(list[1].MACs.empty());
  EXPECT_NE(encodeJSON(toJSON(list[0])).find(R"("macs":["02:00:00:00:00:11","02:00:00:00:00:22"])"),
            std::string::npos);
  EXPECT_EQ(encodeJSON(toJSON(list[1])).find("macs"), std::string::npos);

  // Nothing changed: the version stays.
  const uint64_t v = store.version();
  applyConflicts(store);
  EXPECT_EQ(store.version(), v);

  // The other hardware moved to another address: the record's list goes.
  log.began(t + std::chrono::seconds(60));
  log.answered(ip4("198.18.4.21"), "02:00:00:00:00:22", std::nullopt);
  log.ended(true);
  applyConflicts(store);
  list = store.List();
  EXPECT_TRUE(list[0].MACs.empty());
}
