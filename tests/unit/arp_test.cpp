#include <gtest/gtest.h>

#include "devices/store.h"
#include "sweep/arp.h"

TEST(ArpParse, Lines) {
  struct Case {
    const char* name;
    std::string line;
    ArpTable want;
  } cases[] = {
      {"macOS, short groups", "? (192.168.1.20) at 0:1b:21:a:b:c on en0 ifscope [ethernet]",
       {{"192.168.1.20", "00:1b:21:0a:0b:0c"}}},
      {"macOS incomplete", "? (192.168.1.21) at (incomplete) on en0 ifscope [ethernet]", {}},
      {"Linux arp -a, dashes upper case", "cam.lan (10.0.0.7) at 00-1B-21-0A-0B-0C [ether] on eth0",
       {{"10.0.0.7", "00:1b:21:0a:0b:0c"}}},
      {"mixed separators", "? (10.0.0.8) at 0-1b:21-A:b-c on en1", {{"10.0.0.8", "00:1b:21:0a:0b:0c"}}},
      {"Linux arp -a incomplete", "? (10.0.0.9) at <incomplete> on eth0", {}},
      {"kernel table", "198.18.1.11      0x1         0x2         02:42:c6:12:01:0b     *        eth0",
       {{"198.18.1.11", "02:42:c6:12:01:0b"}}},
      {"kernel table incomplete (all zero)",
       "198.18.1.99      0x1         0x0         00:00:00:00:00:00     *        eth0", {}},
      {"kernel table header", "IP address       HW type     Flags       HW address            Mask     Device", {}},
      {"broadcast dropped", "? (192.168.1.255) at ff:ff:ff:ff:ff:ff on en0 ifscope [ethernet]", {}},
      {"IPv4 multicast prefix dropped", "? (224.0.0.251) at 1:0:5e:0:0:fb on en0 ifscope permanent [ethernet]", {}},
      {"all-zero dropped", "? (10.0.0.3) at 0:0:0:0:0:0 on en0", {}},
      {"IPv6 multicast prefix kept", "? (10.0.0.4) at 33:33:0:0:0:1 on en0", {{"10.0.0.4", "33:33:00:00:00:01"}}},
      {"octet over 255 kept as printed", "? (300.1.2.3) at 0:1b:21:a:b:c on en0", {{"300.1.2.3", "00:1b:21:0a:0b:0c"}}},
      {"address only", "? (10.0.0.5) at", {}},
      {"hardware only", "at 0:1b:21:a:b:c on en0", {}},
      {"seven groups: the first six match", "? (10.0.0.6) at 0:1b:21:a:b:c:d on en0",
       {{"10.0.0.6", "00:1b:21:0a:0b:0c"}}},
      {"three-digit group", "? (10.0.0.6) at 0:1b:21:a:b:ccc on en0", {}},
      {"carriage return at the end", "? (10.0.0.10) at 0:1b:21:a:b:c\r", {{"10.0.0.10", "00:1b:21:0a:0b:0c"}}},
      {"empty", "", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parseARP(c.line), c.want) << c.name;
}

// The kernel's table keeps the last hardware address of a neighbour that no
// longer answers; only the "complete" flag (0x2) makes a line an entry.
TEST(ArpParse, KernelTableFlags) {
  auto line = [](const std::string& flags, const std::string& mac) {
    return "198.18.1.11      0x1         " + flags + "         " + mac + "     *        eth0";
  };
  const std::string mac = "02:42:c6:12:01:0b";
  const ArpTable entry{{"198.18.1.11", mac}};
  struct Case {
    const char* name;
    std::string line;
    ArpTable want;
  } cases[] = {
      {"complete", line("0x2", mac), entry},
      {"incomplete or failed, last address still shown", line("0x0", mac), {}},
      {"permanent and complete", line("0x6", mac), entry},
      {"permanent without complete", line("0x4", mac), {}},
      {"proxy entry", line("0xc", "00:00:00:00:00:00"), {}},
      {"proxy flag with complete", line("0xa", mac), entry},
      {"upper-case digits, complete", line("0xA", mac), entry},
      {"complete bit only in a higher digit", line("0x20", mac), {}},
      {"many digits, complete in the lowest", line("0x1000000000000000000002", mac), entry},
      {"leading blanks", "  " + line("0x0", mac), {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parseARP(c.line), c.want) << c.name;

  // A whole table as the kernel prints it: the resolved neighbours only.
  const std::string table =
      "IP address       HW type     Flags       HW address            Mask     Device\n"
      "198.18.1.10      0x1         0x2         be:a1:70:dc:a2:b6     *        eth0\n"
      "198.18.1.11      0x1         0x0         02:42:c6:12:01:0b     *        eth0\n"
      "198.18.1.12      0x1         0x0         00:00:00:00:00:00     *        eth0\n"
      "198.18.2.1       0x1         0x6         02:00:00:00:02:01     *        eth1\n";
  EXPECT_EQ(parseARP(table), (ArpTable{{"198.18.1.10", "be:a1:70:dc:a2:b6"}, {"198.18.2.1", "02:00:00:00:02:01"}}));
}

TEST(ArpParse, LaterLineWinsAndLinesStandAlone) {
  std::string text =
      "? (10.0.0.7) at 0:1b:21:a:b:c on en0\n"
      "? (10.0.0.8)\n"
      "at 0:1b:21:a:b:d on en0\n"  // address and hardware on separate lines: neither line counts
      "? (10.0.0.7) at 0:1b:21:a:b:e on en0\n"
      "? (10.0.0.9) at 2:0:0:0:0:1 on en0";  // no final line end
  ArpTable want{{"10.0.0.7", "00:1b:21:0a:0b:0e"}, {"10.0.0.9", "02:00:00:00:00:01"}};
  EXPECT_EQ(parseARP(text), want);
}

TEST(ArpParse, ManyAndHugeLines) {
  std::string text;
  for (int i = 0; i < 5000; ++i)
    text += "? (10.1." + std::to_string(i / 256) + "." + std::to_string(i % 256) + ") at 2:0:0:0:" +
            std::to_string(i % 10) + ":1 on en0\n";
  text += std::string(1 << 20, 'x') + " 10.9.9.9 " + std::string(1 << 20, ':') + "\n";
  EXPECT_EQ(parseARP(text).size(), 5000u);
}

TEST(ArpMerge, SetsHardwareOnlyWhereMissing) {
  Store s;
  s.Update(std::string("10.0.0.1"), [](Device& d) {
    d.MAC = "aa:aa:aa:aa:aa:aa";
    d.SetName("Desk", 1);
  });
  s.Update(std::string("10.0.0.2"), [](Device& d) { d.AddKind("Camera"); });
  mergeARP(s, {{"10.0.0.1", "00:1b:21:0a:0b:0c"},
               {"10.0.0.2", "00:1b:21:0a:0b:0d"},
               {"10.0.0.3", "00:1b:21:0a:0b:0e"},
               {"300.1.2.3", "00:1b:21:0a:0b:0f"},
               {"127.0.0.1", "00:1b:21:0a:0b:10"}});
  auto list = s.List();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].MAC, "aa:aa:aa:aa:aa:aa");
  EXPECT_EQ(list[0].Name, "Desk");
  EXPECT_EQ(list[1].MAC, "00:1b:21:0a:0b:0d");
  EXPECT_EQ(list[1].Kinds, std::vector<std::string>{"Camera"});
  // A new address gets only its address, hardware address and seen time.
  const Device& fresh = list[2];
  EXPECT_EQ(fresh.IP, "10.0.0.3");
  EXPECT_EQ(fresh.MAC, "00:1b:21:0a:0b:0e");
  EXPECT_NE(fresh.Seen, WallTime{});
  EXPECT_TRUE(fresh.Name.empty() && fresh.Kinds.empty() && fresh.Via.empty() && fresh.Ports.empty() &&
              fresh.Links.empty() && fresh.Services.empty());

  Store empty;
  mergeARP(empty, {});
  EXPECT_TRUE(empty.List().empty());
}

// One hardware address behind more than a few dozen addresses is one host
// answering for others: it creates no device of its own, but still fills in
// the hardware address of a device known from something else.
TEST(ArpMerge, HardwareSharedByManyCreatesNoDevice) {
  for (size_t sharing : {proxyHardwareShare, proxyHardwareShare + 1}) {
    ArpTable table;
    for (size_t i = 1; i <= sharing; ++i) table["198.18.4." + std::to_string(i)] = "02:00:00:00:00:99";
    table["198.18.5.1"] = "02:00:00:00:00:01";  // a host of its own
    Store store;
    store.Update("198.18.4.7", [](Device& d) { d.AddVia("Port scan"); });  // known from a knock
    mergeARP(store, table);
    const std::vector<Device> list = store.List();
    const bool proxy = sharing > proxyHardwareShare;
    EXPECT_EQ(list.size(), proxy ? 2u : sharing + 1) << sharing;
    for (const Device& d : list) EXPECT_FALSE(d.MAC.empty()) << d.IP;
    // A proxy's entry is no sighting of the device behind it, which is
    // marked as such; a host's own entry is.
    auto known = [&store] {
      for (const Device& d : store.List())
        if (d.IP == "198.18.4.7") return d;
      return Device{};
    };
    const WallTime seen = known().Seen;
    mergeARP(store, table);
    EXPECT_EQ(known().Seen == seen, proxy) << sharing;
    EXPECT_EQ(known().behindProxy, proxy) << sharing;
  }
}

// After a sweep, the entries of the addresses it asked about count only when
// the neighbour confirmed them during the sweep or answered one of its
// knocks (an entry still reachable from before is used without being
// confirmed again); other entries stand.
TEST(ArpMerge, SweptTableKeepsWhatAnsweredTheSweep) {
  const auto began = std::chrono::steady_clock::now();
  const auto before = began - std::chrono::seconds(20), during = began + std::chrono::seconds(1);
  TimedArpTable timed = {
      {"198.18.4.10", {"02:00:00:00:00:10", during}},    // asked, answered
      {"198.18.4.11", {"02:00:00:00:00:11", before}},    // asked, gone since
      {"198.18.4.12", {"02:00:00:00:00:12", std::nullopt}},  // asked, the system tells no time
      {"198.18.4.13", {"02:00:00:00:00:13", before}},    // asked, confirmed before, answered a knock
      {"198.18.9.1", {"02:00:00:00:00:01", before}},     // not a candidate of the sweep
  };
  const std::set<IPv4> asked = {IPv4{198, 18, 4, 10}, IPv4{198, 18, 4, 11}, IPv4{198, 18, 4, 12},
                                IPv4{198, 18, 4, 13}};
  const std::set<IPv4> knocked = {IPv4{198, 18, 4, 13}};
  EXPECT_EQ(sweptTable(timed, asked, began, knocked), (ArpTable{{"198.18.4.10", "02:00:00:00:00:10"},
                                                                {"198.18.4.12", "02:00:00:00:00:12"},
                                                                {"198.18.4.13", "02:00:00:00:00:13"},
                                                                {"198.18.9.1", "02:00:00:00:00:01"}}));
}

// A proxy is told by the whole table: its entries from before the sweep are
// left out of the merge, yet still show that it answers for many addresses,
// so its fresh entry for a known device is no sighting of that device.
TEST(ArpMerge, SweptMergeTellsAProxyByTheWholeTable) {
  const auto began = std::chrono::steady_clock::now();
  TimedArpTable timed;
  std::set<IPv4> asked;
  for (int i = 1; i <= 60; ++i) {
    const std::string addr = "198.18.73." + std::to_string(i);
    timed[addr] = {"02:00:00:00:00:99", i == 10 ? began + std::chrono::seconds(1) : began - std::chrono::seconds(20)};
    asked.insert(*parseIPv4(addr));
  }
  timed["198.18.72.5"] = {"02:00:00:00:00:05", began + std::chrono::seconds(1)};  // a host of its own
  asked.insert(IPv4{198, 18, 72, 5});
  Store store;
  store.Update("198.18.73.10", [](Device& d) { d.AddVia("Port scan"); });
  const WallTime seen = store.List()[0].Seen;
  mergeSwept(store, timed, asked, began, {});
  const std::vector<Device> list = store.List();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].IP, "198.18.72.5");
  EXPECT_EQ(list[1].Seen, seen);
  EXPECT_TRUE(list[1].behindProxy);
  EXPECT_EQ(list[1].MAC, "02:00:00:00:00:99");
}
