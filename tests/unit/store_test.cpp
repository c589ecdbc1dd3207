#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

#include "devices/store.h"
#include "timezone.h"

TEST(Store, IgnoresAddressesWithoutUsableIPv4) {
  Store s;
  bool ran = false;
  auto mark = [&](Device&) { ran = true; };
  s.Update(std::vector<uint8_t>{127, 0, 0, 5}, mark);
  s.Update(std::vector<uint8_t>{0, 0, 0, 0}, mark);
  s.Update(std::vector<uint8_t>{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, mark);
  s.Update(std::vector<uint8_t>{1, 2, 3}, mark);
  s.Update(std::string("::1"), mark);
  s.Update(std::string("not an address"), mark);
  s.Update(std::string("::ffff:127.0.0.1"), mark);
  EXPECT_FALSE(ran);
  EXPECT_TRUE(s.List().empty());
}

TEST(Store, MappedFormReachesSameRecordAndSeenMoves) {
  Store s;
  s.Update(std::vector<uint8_t>{192, 168, 1, 20}, [](Device& d) { d.AddKind("Camera"); });
  auto first = s.List().at(0).Seen;
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::vector<uint8_t> mapped{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 192, 168, 1, 20};
  s.Update(mapped, [](Device& d) { d.AddKind("Camera"); });
  s.Update(std::string("::ffff:192.168.1.20"), nullptr);
  auto list = s.List();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].IP, "192.168.1.20");
  EXPECT_EQ(list[0].Kinds, std::vector<std::string>{"Camera"});
  EXPECT_GT(list[0].Seen, first);
}

TEST(Store, NamingRank) {
  Device d;
  struct Step {
    std::string name;
    int rank;
    std::string want;
  } steps[] = {
      {"  Studio Desk  ", 1, "Studio Desk"}, {"Later One", 1, "Later One"}, {"UPnP Name", 4, "UPnP Name"},
      {"Dante Name", 3, "UPnP Name"},         {"   ", 4, "UPnP Name"},        {"", 5, "UPnP Name"},
      {"Other UPnP", 4, "Other UPnP"},
      {"\xC2\xA0" "Stage\xE3\x80\x80" "Box\xE2\x80\x83\n", 4, "Stage\xE3\x80\x80" "Box"},  // NBSP, em space
  };
  for (const auto& st : steps) {
    d.SetName(st.name, st.rank);
    EXPECT_EQ(d.Name, st.want) << st.name;
  }
  EXPECT_EQ(d.nameRank, 4);
}

TEST(Store, ListUsesHostWhenUnnamedWithoutChangingRecord) {
  Store s;
  s.Update(std::string("10.0.0.7"), [](Device& d) { d.Host = "studio-mac"; });
  EXPECT_EQ(s.List().at(0).Name, "studio-mac");
  s.Update(std::string("10.0.0.7"), [](Device& d) { d.SetName("Web Title", 1); });
  EXPECT_EQ(s.List().at(0).Name, "Web Title");
}

TEST(Store, MergeOperations) {
  Device d;
  d.AddPort(443);
  d.AddPort(80);
  d.AddPort(443);
  EXPECT_EQ(d.Ports, (std::vector<int>{80, 443}));

  d.AddKind("");
  d.AddKind("Camera");
  d.AddKind("Camera");
  d.AddKind("camera");
  EXPECT_EQ(d.Kinds, (std::vector<std::string>{"Camera", "camera"}));

  d.AddVia("Bonjour");
  d.AddVia("Bonjour");
  d.AddVia("");
  EXPECT_EQ(d.Via, std::vector<std::string>{"Bonjour"});

  d.AddLink("Web page", "http://10.0.0.1/");
  d.AddLink("Other", "http://10.0.0.1/");
  d.AddLink("Empty", "");
  ASSERT_EQ(d.Links.size(), 2u);
  EXPECT_EQ(d.Links[0].Label, "Web page");

  d.SetMaker("  ");
  EXPECT_EQ(d.Maker, "");
  d.SetMaker(" Acme ");
  d.SetMaker("Other");
  EXPECT_EQ(d.Maker, "Acme");
  d.SetModel("X1");
  d.SetModel("X2");
  EXPECT_EQ(d.Model, "X1");

  auto txt = std::make_shared<const TxtMap>(TxtMap{{"path", "/"}});
  d.AddService({"_http._tcp", "Cam", 80, txt});
  d.AddService({"_http._tcp", "Cam", 0, nullptr});
  ASSERT_EQ(d.Services.size(), 1u);
  EXPECT_EQ(d.Services[0].Port, 80);
  EXPECT_EQ(d.Services[0].TXT, txt);
  d.AddService({"_http._tcp", "Cam", 8080, std::make_shared<const TxtMap>()});
  EXPECT_EQ(d.Services[0].Port, 8080);
  EXPECT_EQ(d.Services[0].TXT, txt);
  auto txt2 = std::make_shared<const TxtMap>(TxtMap{{"server", "nginx"}});
  d.AddService({"_http._tcp", "Cam", 0, txt2});
  EXPECT_EQ(d.Services[0].TXT, txt2);
  d.AddService({"_http._tcp", "cam", 0, nullptr});
  EXPECT_EQ(d.Services.size(), 2u);
}

TEST(Store, JsonFormOfBareAndFullRecords) {
  TimeZone utc("UTC");
  Device bare;
  bare.IP = "10.0.0.2";
  bare.Seen = WallTime(std::chrono::seconds(1761415922)) + std::chrono::microseconds(120);
  bare.FirstSeen = WallTime(std::chrono::seconds(1761415800));
  EXPECT_EQ(encodeJSON(toJSON(bare)), R"({"ip":"10.0.0.2","name":"","kinds":null,"via":null,)"
                                      R"("seen":"2025-10-25T18:12:02.00012Z","firstSeen":"2025-10-25T18:10:00Z"})");

  Device full = bare;
  full.SetName("<Cam> & co", 2);
  full.Host = "cam";
  full.AddKind("Camera");
  full.SetMaker("Acme");
  full.SetModel("X1");
  full.AddService({"_rtsp._tcp", "Cam", 554, std::make_shared<const TxtMap>(TxtMap{{"b", "2"}, {"a", "1"}})});
  full.AddService({"ONVIF", "", 0, nullptr});
  full.AddLink("Web page", "http://10.0.0.2/");
  full.AddPort(554);
  full.MAC = "aa:bb:cc:dd:ee:ff";
  full.AddVia("Bonjour");
  full.GoneSince = WallTime(std::chrono::seconds(1761415860)) + std::chrono::milliseconds(500);
  EXPECT_EQ(encodeJSON(toJSON(full)),
            R"({"ip":"10.0.0.2","name":"\u003cCam\u003e \u0026 co","host":"cam","kinds":["Camera"],)"
            R"("maker":"Acme","model":"X1","services":[{"type":"_rtsp._tcp","name":"Cam","port":554,)"
            R"("txt":{"a":"1","b":"2"}},{"type":"ONVIF","name":""}],"links":[{"label":"Web page",)"
            R"("url":"http://10.0.0.2/"}],"ports":[554],"mac":"aa:bb:cc:dd:ee:ff","via":["Bonjour"],)"
            R"("seen":"2025-10-25T18:12:02.00012Z","firstSeen":"2025-10-25T18:10:00Z",)"
            R"("goneSince":"2025-10-25T18:11:00.5Z"})");
}

TEST(Store, JsonVendorFollowsTheAddressAndNeverTheMaker) {
  struct Case {
    const char* mac;
    const char* maker;
    const char* tail;  // the record from "mac" on, up to "via"
  } cases[] = {
      {"00:1b:21:12:34:56", "", R"("mac":"00:1b:21:12:34:56","vendor":"Intel Corporate","via")"},
      {"00:1b:21:12:34:56", "Acme", R"("mac":"00:1b:21:12:34:56","vendor":"Intel Corporate","via")"},
      {"ec:5b:73:00:00:01", "", R"("mac":"ec:5b:73:00:00:01","vendor":"Advanced \u0026 Wise Technology Corp.","via")"},
      {"58:b5:68:00:00:01", "", "\"mac\":\"58:b5:68:00:00:01\",\"vendor\":\"SECURITAS DIRECT ESPA\xc3\x91" "A, SAU\",\"via\""},
      {"02:00:c6:12:00:05", "", R"("mac":"02:00:c6:12:00:05","via")"},  // locally administered
      {"da:a1:19:00:00:01", "", R"("mac":"da:a1:19:00:00:01","via")"},  // a phone's private address
      {"not an address", "", R"("mac":"not an address","via")"},
      {"", "", R"("kinds":null,"via")"},
  };
  for (const Case& c : cases) {
    Device d;
    d.IP = "10.0.0.2";
    d.MAC = c.mac;
    d.Maker = c.maker;
    std::string text = encodeJSON(toJSON(d));
    EXPECT_NE(text.find(c.tail), std::string::npos) << text;
    EXPECT_EQ(text.find("\"maker\""), *c.maker ? text.find("\"maker\":\"Acme\"") : std::string::npos) << text;
  }
}

TEST(Store, ListIsSortedByAddressAndEmptyListIsArray) {
  Store s;
  EXPECT_EQ(encodeJSON(devicesJSON(s.List())), "[]");
  for (auto ip : {"192.168.1.1", "10.0.0.10", "10.0.0.2", "9.255.255.255", "255.0.0.1", "128.0.0.1", "1.2.3.4"})
    s.Update(std::string(ip), nullptr);
  auto list = s.List();
  std::vector<std::string> ips;
  for (const auto& d : list) ips.push_back(d.IP);
  EXPECT_EQ(ips, (std::vector<std::string>{"1.2.3.4", "9.255.255.255", "10.0.0.2", "10.0.0.10", "128.0.0.1",
                                           "192.168.1.1", "255.0.0.1"}));
}

TEST(Store, VersionMovesWithEveryUpdateThatRuns) {
  Store s;
  uint64_t v = s.version();
  struct Step {
    const char* address;
    bool moves;
  } steps[] = {
      {"10.0.0.1", true},  {"10.0.0.1", true},   // a refresh moves Seen, so it counts
      {"127.0.0.5", false}, {"0.0.0.0", false}, {"::1", false}, {"not an address", false},
      {"::ffff:10.0.0.9", true},
  };
  for (const auto& st : steps) {
    s.Update(std::string(st.address), nullptr);
    uint64_t now = s.version();
    EXPECT_EQ(now != v, st.moves) << st.address;
    v = now;
  }
  uint64_t listed = 0;
  EXPECT_EQ(s.List(listed).size(), 2u);
  EXPECT_EQ(listed, s.version());
}

TEST(Store, IpLess) {
  struct Case {
    std::string a, b;
    bool less;
  } cases[] = {
      {"10.0.0.2", "10.0.0.10", true},  {"10.0.0.10", "10.0.0.2", false}, {"10.0.0.10", "192.168.1.1", true},
      {"10.0.0.1", "10.0.0.1", false},  {"::ffff:10.0.0.1", "10.0.0.2", true}, {"abc", "abd", true},
      {"ab", "abc", true},              {"abc", "ab", false},             {"10.0.0.2", "x", true},
      {"fe80::1", "10.0.0.1", false},   {"", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ipLess(c.a, c.b), c.less) << c.a << " < " << c.b;
}

TEST(Store, ConcurrentUpdatesAndLists) {
  Store s;
  std::vector<std::thread> ts;
  for (int t = 0; t < 8; ++t)
    ts.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        s.Update(std::vector<uint8_t>{10, 0, static_cast<uint8_t>(t), static_cast<uint8_t>(i % 50)},
                 [i](Device& d) { d.AddPort(i % 7); });
        if (i % 100 == 0) s.List();
      }
    });
  for (auto& t : ts) t.join();
  auto list = s.List();
  EXPECT_EQ(list.size(), 400u);
  for (const auto& d : list) EXPECT_EQ(d.Ports.size(), 7u);
}

// Each bounded list of a record, filled past its bound with distinct entries:
// it keeps the first ones, in order, and no more.
TEST(Store, RecordListsKeepTheirFirstEntriesUpToTheirBound) {
  struct Case {
    const char* what;
    size_t bound;
    std::function<void(Device&, int)> add;  // adds entry i
    std::function<std::vector<std::string>(const Device&)> entries;
  };
  const Case cases[] = {
      {"links", Device::maxLinks,
       [](Device& d, int i) { d.AddLink("Web page", "http://10.0.0.1:" + std::to_string(10000 + i) + "/"); },
       [](const Device& d) {
         std::vector<std::string> out;
         for (const auto& l : d.Links) out.push_back(l.URL);
         return out;
       }},
      {"services", Device::maxServices,
       [](Device& d, int i) { d.AddService({"_http._tcp", "Box " + std::to_string(i), 0, nullptr}); },
       [](const Device& d) {
         std::vector<std::string> out;
         for (const auto& s : d.Services) out.push_back(s.Name);
         return out;
       }},
      {"kinds", Device::maxKinds, [](Device& d, int i) { d.AddKind("Kind" + std::to_string(i)); },
       [](const Device& d) { return d.Kinds; }},
      {"via", Device::maxVia, [](Device& d, int i) { d.AddVia("Source" + std::to_string(i)); },
       [](const Device& d) { return d.Via; }},
      {"ports", Device::maxPorts, [](Device& d, int i) { d.AddPort(1000 - i); },  // descending: kept sorted
       [](const Device& d) {
         std::vector<std::string> out;
         for (int p : d.Ports) out.push_back(std::to_string(p));
         return out;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Device d, want;
    for (size_t i = 0; i < c.bound; ++i) c.add(want, static_cast<int>(i));
    for (size_t i = 0; i < c.bound + 300; ++i) c.add(d, static_cast<int>(i));
    EXPECT_EQ(c.entries(d).size(), c.bound);
    EXPECT_EQ(c.entries(d), c.entries(want));
  }
}

// At the bound, what a record already holds still takes its refreshes.
TEST(Store, FullRecordStillRefreshesKnownEntries) {
  Device d;
  for (size_t i = 0; i < Device::maxServices; ++i) d.AddService({"upnp", "st" + std::to_string(i), 0, nullptr});
  for (size_t i = 0; i < Device::maxLinks; ++i) d.AddLink("Web page", "http://10.0.0.1/" + std::to_string(i));
  auto txt = std::make_shared<const TxtMap>(TxtMap{{"server", "nginx"}});
  d.AddService({"upnp", "st7", 8080, txt});
  d.AddService({"upnp", "new", 80, txt});
  d.AddLink("Other", "http://10.0.0.1/3");
  d.AddLink("Web page", "http://10.0.0.1/new");
  ASSERT_EQ(d.Services.size(), Device::maxServices);
  EXPECT_EQ(d.Services[7].Port, 8080);
  EXPECT_EQ(d.Services[7].TXT, txt);
  EXPECT_EQ(d.Services.back().Name, "st" + std::to_string(Device::maxServices - 1));
  ASSERT_EQ(d.Links.size(), Device::maxLinks);
  EXPECT_EQ(d.Links[3].Label, "Web page");
  EXPECT_EQ(d.Links.back().URL, "http://10.0.0.1/" + std::to_string(Device::maxLinks - 1));
}

TEST(Store, TxtMapsAreBounded) {
  auto numbered = [](int n, size_t valueBytes) {
    TxtMap m;
    for (int i = 0; i < n; ++i) {
      char key[8];
      std::snprintf(key, sizeof key, "k%03d", i);
      m[key] = std::string(valueBytes, 'v');
    }
    return m;
  };
  const size_t big = Device::maxTxtBytes;  // alone it leaves no room for its key
  struct Case {
    const char* what;
    TxtMap in;
    size_t keys;     // entries kept
    bool same;       // the very map is kept, not a copy
    std::string last;  // the last key kept
  } cases[] = {
      {"within the bounds", numbered(20, 60), 20, true, "k019"},
      {"too many keys: the first ones in key order", numbered(200, 1), Device::maxTxtKeys, false, "k063"},
      {"too many bytes: entries up to the byte bound", numbered(30, 96), Device::maxTxtBytes / 100, false, "k019"},
      {"one huge value is left out, the rest stays", TxtMap{{"a", "1"}, {"b", std::string(big, 'x')}, {"c", "3"}},
       2, false, "c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto in = std::make_shared<const TxtMap>(c.in);
    // Through a new service and through the refresh of a known one.
    Device d;
    d.AddService({"_ipp._tcp", "Printer", 631, in});
    d.AddService({"_ipp._tcp", "Other", 631, nullptr});
    d.AddService({"_ipp._tcp", "Other", 0, in});
    for (const auto& s : d.Services) {
      ASSERT_TRUE(s.TXT);
      EXPECT_EQ(s.TXT->size(), c.keys);
      EXPECT_EQ(s.TXT == in, c.same);
      EXPECT_EQ(s.TXT->rbegin()->first, c.last);
      for (const auto& [k, v] : *s.TXT) EXPECT_EQ(v, c.in.at(k));
    }
  }
  EXPECT_EQ(boundedTxt(nullptr), nullptr);
}

TEST(Store, OverlongTextsAreRefused) {
  const std::string fits(Device::maxTextBytes, 'a'), tooLong(Device::maxTextBytes + 1, 'b');
  struct Case {
    const char* what;
    std::function<void(Device&, const std::string&)> offer;
    std::function<size_t(const Device&)> held;  // how many texts the record holds
  } cases[] = {
      {"name", [](Device& d, const std::string& t) { d.SetName(t, 1); }, [](const Device& d) { return size_t(!d.Name.empty()); }},
      {"maker", [](Device& d, const std::string& t) { d.SetMaker(t); }, [](const Device& d) { return size_t(!d.Maker.empty()); }},
      {"model", [](Device& d, const std::string& t) { d.SetModel(t); }, [](const Device& d) { return size_t(!d.Model.empty()); }},
      {"kind", [](Device& d, const std::string& t) { d.AddKind(t); }, [](const Device& d) { return d.Kinds.size(); }},
      {"service name", [](Device& d, const std::string& t) { d.AddService({"upnp", t, 0, nullptr}); },
       [](const Device& d) { return d.Services.size(); }},
      {"service type", [](Device& d, const std::string& t) { d.AddService({t, "x", 0, nullptr}); },
       [](const Device& d) { return d.Services.size(); }},
      {"link address", [](Device& d, const std::string& t) { d.AddLink("Web page", "http://" + t.substr(7)); },
       [](const Device& d) { return d.Links.size(); }},
      {"link label", [](Device& d, const std::string& t) { d.AddLink(t, "http://10.0.0.1/"); },
       [](const Device& d) { return d.Links.size(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Device d;
    c.offer(d, tooLong);
    EXPECT_EQ(c.held(d), 0u);
    c.offer(d, fits);
    EXPECT_EQ(c.held(d), 1u);
  }
}

TEST(Store, FullStoreRefusesNewAddressesAndRefreshesKnownOnes) {
  Store s;
  for (size_t i = 0; i < Store::maxDevices; ++i)
    s.Update(std::vector<uint8_t>{10, 1, static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i & 0xFF)}, nullptr);
  bool ran = false;
  const uint64_t full = s.version();
  s.Update(std::string("10.2.0.1"), [&](Device&) { ran = true; });
  EXPECT_FALSE(ran);
  EXPECT_EQ(s.version(), full);  // a refused address changes nothing
  auto before = s.List();
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  s.Update(std::string("10.1.0.5"), [](Device& d) { d.AddKind("Camera"); });
  auto list = s.List();
  ASSERT_EQ(list.size(), Store::maxDevices);
  EXPECT_EQ(list.back().IP, "10.1." + std::to_string((Store::maxDevices - 1) >> 8) + ".255");
  EXPECT_EQ(list[5].IP, "10.1.0.5");
  EXPECT_EQ(list[5].Kinds, std::vector<std::string>{"Camera"});
  EXPECT_GT(list[5].Seen, before[5].Seen);
}

// A full store and one new address: which record, if any, gives way. The
// store is filled with 10.1.0.0 onwards in order, all unproven and heard at
// time 0 unless `before` says otherwise; the newcomer comes at `at`.
TEST(Store, AtTheBoundTheUnprovenRecordHeardLeastRecentlyGivesWay) {
  using namespace std::chrono_literals;
  auto filled = [](size_t i) { return "10.1." + std::to_string(i >> 8) + "." + std::to_string(i & 0xFF); };
  const auto fresh = Store::unprovenFreshFor - 1s, quiet = Store::unprovenFreshFor + 1s;
  struct Case {
    const char* what;
    std::function<void(Store&)> before;  // after the filling, at time 0
    Proof newcomer;
    Store::Clock::duration at;
    const char* evicted;  // nullptr: the newcomer is refused
  } cases[] = {
      {"a proven newcomer takes the room of the first record", nullptr, Proof::ownAddress, 1s, "10.1.0.0"},
      {"a refresh moves a record to the back", [](Store& s) { s.Update(std::string("10.1.0.0"), nullptr); },
       Proof::ownAddress, 1s, "10.1.0.1"},
      {"proven records never give way, nor lose their proof to plain updates",
       [&](Store& s) {
         for (size_t i = 0; i < 100; ++i) s.Update(filled(i), nullptr, Proof::ownAddress);
         s.Update(std::string("10.1.0.0"), nullptr);
       },
       Proof::ownAddress, 1s, "10.1.0.100"},
      {"an unproven newcomer is refused while the oldest unproven record is fresh", nullptr, Proof::none, fresh,
       nullptr},
      {"an unproven newcomer takes the room of a quiet unproven record", nullptr, Proof::none, quiet, "10.1.0.0"},
      {"every record proven: the newcomer is refused",
       [&](Store& s) {
         for (size_t i = 0; i < Store::maxDevices; ++i) s.Update(filled(i), nullptr, Proof::ownAddress);
       },
       Proof::ownAddress, quiet, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Store::Clock::time_point now{};
    Store s([&now] { return now; });
    for (size_t i = 0; i < Store::maxDevices; ++i) s.Update(filled(i), [](Device& d) { d.AddKind("Camera"); });
    if (c.before) c.before(s);
    const uint64_t full = s.version();
    now += c.at;
    bool ran = false;
    s.Update(std::string("10.2.0.1"), [&](Device& d) { ran = true; d.SetName("Newcomer", 1); }, c.newcomer);
    auto list = s.List();
    ASSERT_EQ(list.size(), Store::maxDevices);
    auto at = [&list](const std::string& ip) {
      auto it = std::find_if(list.begin(), list.end(), [&ip](const Device& d) { return d.IP == ip; });
      return it == list.end() ? nullptr : &*it;
    };
    EXPECT_EQ(ran, c.evicted != nullptr);
    EXPECT_EQ(at("10.2.0.1") != nullptr, c.evicted != nullptr);
    // The state document is rebuilt on a new version: an eviction moves it.
    EXPECT_EQ(s.version() != full, c.evicted != nullptr);
    size_t gone = 0;
    for (size_t i = 0; i < Store::maxDevices; ++i) gone += at(filled(i)) == nullptr;
    EXPECT_EQ(gone, c.evicted ? 1u : 0u);
    if (!c.evicted) continue;
    EXPECT_EQ(at(c.evicted), nullptr);
    // An evicted address that comes back is a new record: nothing of the old one lingers.
    now += quiet;
    s.Update(std::string(c.evicted), nullptr, Proof::ownAddress);
    list = s.List();
    ASSERT_NE(at(c.evicted), nullptr);
    EXPECT_TRUE(at(c.evicted)->Kinds.empty());
  }
}
