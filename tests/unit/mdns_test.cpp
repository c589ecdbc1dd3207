#include <gtest/gtest.h>

#include <thread>

#include "base/text.h"
#include "discovery/dnswire.h"
#include "discovery/mdns.h"
#include "platform/lowercase.h"
#include "dns_packets.h"
#include "net_fixtures.h"
TEST(MdnsCache, AbsorbTakesAnswersAuthorityAndAdditional) {
  // A PTR answer with SRV, TXT and A among the additional records, all compressed.
  Pkt p(1, 1, 0, 3);
  p.name({"_ipp", "_tcp", "local"}).u16(12).u16(1);               // question at 12
  size_t inst = p.size() + 12;                                     // instance name inside the PTR data
  p.name({}, 12);                                                  // owner: pointer to question
  p.rr(dns::typePTR, nameBytes({"Office Printer"}, 12));
  p.name({}, static_cast<int>(inst)).rr(dns::typeSRV, srvBytes(631, nameBytes({"prn7", "local"})));
  p.name({}, static_cast<int>(inst)).rr(dns::typeTXT, txtBytes({"ty=LaserJet 400", "USB_MFG=HP", "rp=ipp/print"}));
  p.name({"PRN7", "local"}).rr(dns::typeA, {198, 18, 1, 77});

  mdnsFacts c;
  c.absorb(p.view(), sender);
  const std::string key = "office printer._ipp._tcp.local.";
  ASSERT_EQ(c.ptr.count("_ipp._tcp.local."), 1u);
  EXPECT_EQ(*c.ptr["_ipp._tcp.local."].begin(), "Office\\032Printer._ipp._tcp.local.");
  ASSERT_EQ(c.srv.count("office\\032printer._ipp._tcp.local."), 1u) << key;
  EXPECT_EQ(c.srv["office\\032printer._ipp._tcp.local."].port, 631);
  EXPECT_EQ(c.srv["office\\032printer._ipp._tcp.local."].target, "prn7.local.");
  auto txt = c.txt["office\\032printer._ipp._tcp.local."];
  ASSERT_TRUE(txt);
  EXPECT_EQ(txt->at("usb_mfg"), "HP");
  EXPECT_EQ(txt->at("ty"), "LaserJet 400");
  EXPECT_EQ(c.addr.at("prn7.local."), (IPv4{198, 18, 1, 77}));
  EXPECT_EQ(c.from.at("office\\032printer._ipp._tcp.local."), sender);
}

TEST(MdnsCache, RecordRules) {
  struct Case {
    const char* what;
    Pkt packet;
    std::function<void(mdnsFacts&)> check;
  };
  auto one = [](const std::vector<std::string>& owner, uint16_t type, const Bytes& rdata) {
    Pkt p(0, 1);
    p.name(owner).rr(type, rdata);
    return p;
  };
  std::vector<Case> cases;
  cases.push_back({"enumeration answer adds a type in lower case",
                   one({"_services", "_dns-sd", "_udp", "local"}, dns::typePTR, nameBytes({"_Foo", "_tcp", "local"})),
                   [](mdnsFacts& c) {
                     EXPECT_EQ(c.types.count("_foo._tcp.local."), 1u);
                     EXPECT_TRUE(c.ptr.empty());
                   }});
  cases.push_back({"PTR owned by a name without leading _ is ignored",
                   one({"host", "local"}, dns::typePTR, nameBytes({"x", "local"})),
                   [](mdnsFacts& c) { EXPECT_TRUE(c.ptr.empty() && c.from.empty()); }});
  cases.push_back({"reverse-mapping PTR is ignored",
                   one({"10", "1", "18", "198", "in-addr", "arpa"}, dns::typePTR, nameBytes({"cam", "local"})),
                   [](mdnsFacts& c) { EXPECT_TRUE(c.ptr.empty()); }});
  cases.push_back({"PTR under another domain is ignored",
                   one({"_http", "_tcp", "example"}, dns::typePTR, nameBytes({"x", "_http", "_tcp", "example"})),
                   [](mdnsFacts& c) { EXPECT_TRUE(c.ptr.empty()); }});
  cases.push_back({"TXT edge cases",
                   one({"x", "_http", "_tcp", "local"}, dns::typeTXT, txtBytes({"", "=v", "flag", "Path=/a=b", "path=/c"})),
                   [](mdnsFacts& c) {
                     auto m = c.txt.at("x._http._tcp.local.");
                     EXPECT_EQ(*m, (TxtMap{{"", "v"}, {"flag", ""}, {"path", "/c"}}));
                   }});
  cases.push_back({"TXT of empty strings only leaves no map",
                   one({"x", "_http", "_tcp", "local"}, dns::typeTXT, txtBytes({"", ""})),
                   [](mdnsFacts& c) { EXPECT_TRUE(c.txt.empty()); }});
  cases.push_back({"AAAA is skipped", one({"h", "local"}, dns::typeAAAA, Bytes(16, 1)),
                   [](mdnsFacts& c) { EXPECT_TRUE(c.addr.empty()); }});
  cases.push_back({"TTL 0 record is taken", [] {
                     Pkt p(0, 1);
                     p.name({"h", "local"}).u16(1).u16(1).u16(0).u16(0).u16(4).raw({198, 18, 1, 9});
                     return p;
                   }(),
                   [](mdnsFacts& c) { EXPECT_EQ(c.addr.at("h.local."), (IPv4{198, 18, 1, 9})); }});
  for (auto& tc : cases) {
    SCOPED_TRACE(tc.what);
    mdnsFacts c;
    c.types.clear();
    c.absorb(tc.packet.view(), sender);
    tc.check(c);
  }
}

TEST(MdnsCache, UnreadableRecordEndsThePacketButKeepsWhatCameBefore) {
  Pkt p(0, 3);
  p.name({"a", "local"}).rr(dns::typeA, {198, 18, 1, 1});
  p.name({"b", "local"}).rr(dns::typeA, {198, 18, 1});                 // A data of 3 bytes
  p.name({"c", "local"}).rr(dns::typeA, {198, 18, 1, 3});
  mdnsFacts c;
  c.absorb(p.view(), sender);
  EXPECT_EQ(c.addr.size(), 1u);
  EXPECT_EQ(c.addr.count("a.local."), 1u);

  // A packet cut in the middle of its second record.
  Pkt q(0, 2);
  q.name({"a", "local"}).rr(dns::typeA, {198, 18, 1, 1});
  q.name({"b", "local"}).rr(dns::typeA, {198, 18, 1, 2});
  mdnsFacts d;
  d.absorb(q.view().substr(0, q.size() - 3), sender);
  EXPECT_EQ(d.addr.size(), 1u);

  // An unreadable question drops the whole packet.
  Pkt r(1, 1);
  r.raw({0xC0, 12}).u16(1).u16(1);
  r.name({"a", "local"}).rr(dns::typeA, {198, 18, 1, 1});
  mdnsFacts e;
  e.absorb(r.view(), sender);
  EXPECT_TRUE(e.addr.empty());
}

TEST(MdnsCache, PtrOwnershipAndSenders) {
  mdnsFacts c;
  const IPv4 other{198, 18, 1, 99};
  Pkt p(0, 2);
  p.name({"_http", "_tcp", "local"}).rr(dns::typePTR, nameBytes({"Box", "_http", "_tcp", "local"}));
  p.name({"_HTTP", "_tcp", "local"}).rr(dns::typePTR, nameBytes({"BOX", "_http", "_tcp", "local"}));
  c.absorb(p.view(), sender);
  EXPECT_EQ(c.ptr.at("_http._tcp.local.").size(), 2u);  // two spellings, two members
  // A later PTR from elsewhere does not move the sender; an SRV does.
  Pkt q(0, 1);
  q.name({"_http", "_tcp", "local"}).rr(dns::typePTR, nameBytes({"Box", "_http", "_tcp", "local"}));
  c.absorb(q.view(), other);
  EXPECT_EQ(c.from.at("box._http._tcp.local."), sender);
  Pkt s(0, 1);
  s.name({"box", "_http", "_tcp", "local"}).rr(dns::typeSRV, srvBytes(80, nameBytes({"box", "local"})));
  c.absorb(s.view(), other);
  EXPECT_EQ(c.from.at("box._http._tcp.local."), other);
}

TEST(MdnsNames, InstanceLabel) {
  struct Case {
    std::string instance, type, want;
  } cases[] = {
      {"Studio\\032A._http._tcp.local.", "_http._tcp.local.", "Studio A"},
      {"STUDIO-PC\\032\\(Cam\\0321\\)._NDI._tcp.local.", "_ndi._tcp.local.", "STUDIO-PC (Cam 1)"},
      {"a\\.b\\\\c\\040x\\041._ipp._tcp.local.", "_ipp._tcp.local.", "a.b\\c(x)"},
      {"\\\\032._ipp._tcp.local.", "_ipp._tcp.local.", "\\032"},  // replaced text is not scanned again
      {"\\065bc._ipp._tcp.local.", "_ipp._tcp.local.", "\\065bc"},  // other escapes stay
      {"._ipp._tcp.local.", "_ipp._tcp.local.", "._ipp._tcp.local"},  // match at the very start: no cut
      {"Other.name.local.", "_ipp._tcp.local.", "Other.name.local"},
      {"Ünïcode._IPP._TCP.local.", "_ipp._tcp.local.", "Ünïcode"},
  };
  for (const auto& c : cases) EXPECT_EQ(instanceLabel(c.instance, c.type), c.want) << c.instance;
}

TEST(MdnsNames, KindsAndPortSuffix) {
  std::pair<const char*, const char*> kinds[] = {
      {"_ndi._tcp", "NDI"},          {"_netaudio-arc._udp", "Dante"}, {"_netaudio-x._udp", "Dante"},
      {"_rtsp._tcp", "Camera"},      {"_onvif._tcp", "Camera"},      {"_osc._udp", "AV"},
      {"_pdl-datastream._tcp", "Printer"}, {"_googlecast._tcp", "Media"}, {"_workstation._tcp", "Computer"},
      {"_http._tcp", ""},            {"_NDI._tcp", ""},              {"_device-info._tcp", ""},
  };
  for (auto [t, k] : kinds) EXPECT_EQ(mdnsKind(t), k) << t;
  struct P {
    const char* scheme;
    int port;
    const char* want;
  } ports[] = {{"http", 80, ""}, {"https", 443, ""}, {"https", 80, ":80"}, {"http", 443, ":443"},
               {"http", 8080, ":8080"}, {"http", 0, ""}, {"https", 0, ""}};
  for (auto p : ports) EXPECT_EQ(portSuffix(p.scheme, p.port), p.want) << p.scheme << p.port;
}

TEST(MdnsPublish, InstanceKnownOnlyFromPtrUsesTheSender) {
  mdnsFacts c;
  c.ptr["_http._tcp.local."].insert("Box._http._tcp.local.");
  c.from["box._http._tcp.local."] = sender;
  Store s;
  c.publish(s);
  Device d = only(s);
  EXPECT_EQ(d.IP, "198.18.1.10");
  ASSERT_EQ(d.Services.size(), 1u);
  EXPECT_EQ(d.Services[0].Type, "_http._tcp");
  EXPECT_EQ(d.Services[0].Name, "Box");
  EXPECT_EQ(d.Services[0].Port, 0);
  EXPECT_TRUE(d.Links.empty());
  EXPECT_EQ(d.Via, std::vector<std::string>{"Bonjour"});
  EXPECT_EQ(d.Name, "Box");
  EXPECT_EQ(d.nameRank, 1);
}

TEST(MdnsPublish, ARecordOfTheTargetDecidesTheAddressAndLinksFollowTheRules) {
  struct Case {
    std::string type;
    int port;
    TxtMap txt;
    std::string link;
  } cases[] = {
      {"_http._tcp", 80, {}, "http://198.18.1.50/"},
      {"_http._tcp", 8080, {{"path", "index.html"}}, "http://198.18.1.50:8080/index.html"},
      {"_https._tcp", 80, {{"path", "/admin"}}, "https://198.18.1.50:80/admin"},
      {"_https._tcp", 443, {}, "https://198.18.1.50/"},
      {"_http._tcp", 0, {}, "http://198.18.1.50/"},
      {"_ipp._tcp", 631, {}, ""},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.type + " " + std::to_string(tc.port));
    mdnsFacts c;
    std::string inst = "Unit." + tc.type + ".local.";
    c.ptr[tc.type + ".local."].insert(inst);
    c.from[lowerText(inst)] = sender;
    c.srv[lowerText(inst)] = {0, 0, static_cast<uint16_t>(tc.port), "Cam7.local."};
    c.addr["cam7.local."] = {198, 18, 1, 50};
    if (!tc.txt.empty()) c.txt[lowerText(inst)] = std::make_shared<TxtMap>(tc.txt);
    Store s;
    c.publish(s);
    c.publish(s);  // a second pass adds nothing new
    Device d = only(s);
    EXPECT_EQ(d.IP, "198.18.1.50");
    EXPECT_EQ(d.Host, "Cam7");
    ASSERT_EQ(d.Services.size(), 1u);
    EXPECT_EQ(d.Services[0].Port, tc.port);
    if (tc.link.empty()) {
      EXPECT_TRUE(d.Links.empty());
    } else {
      ASSERT_EQ(d.Links.size(), 1u);
      EXPECT_EQ(d.Links[0].URL, tc.link);
      EXPECT_EQ(d.Links[0].Label, "Web page");
    }
  }
}

TEST(MdnsPublish, NamesMakersModelsAndHosts) {
  struct Case {
    std::string type, instance, target;
    TxtMap txt;
    std::string name;
    int rank;
    std::string maker, model, host;
    std::vector<std::string> kinds;
  } cases[] = {
      {"_ndi._tcp", "STUDIO-PC\\032\\(Cam\\0321\\)", "studio-pc.local.", {}, "STUDIO-PC", 2, "", "", "studio-pc", {"NDI"}},
      {"_ndi._tcp", "Plain", "x.LOCAL.", {}, "", 0, "", "", "x.LOCAL", {"NDI"}},
      {"_ndi._tcp", "\\032\\(A\\)", "", {}, "", 0, "", "", "", {"NDI"}},
      {"_netaudio-arc._udp", "Stage-Box", "", {}, "Stage-Box", 3, "", "", "", {"Dante"}},
      {"_device-info._tcp", "Mac", "", {{"model", "MacBookPro18,3"}, {"md", "x"}, {"mf", "Apple"}}, "", 0, "Apple",
       "MacBookPro18,3", "", {}},
      {"_ipp._tcp", "Office", "", {{"usb_mfg", "HP"}, {"mf", ""}, {"ty", "HP LaserJet"}, {"usb_mdl", "LJ400"}},
       "Office", 2, "HP", "LJ400", "", {"Printer"}},
      {"_osc._udp", "Mixer", "", {{"vendor", "Behringer"}, {"manufacturer", "Music Tribe"}}, "Mixer", 2, "Music Tribe",
       "", "", {"AV"}},
      {"_ssh._tcp", "server", "", {}, "server", 1, "", "", "", {"Computer"}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.type + " " + tc.instance);
    mdnsFacts c;
    std::string inst = tc.instance + "." + tc.type + ".local.";
    c.ptr[tc.type + ".local."].insert(inst);
    c.from[lowerText(inst)] = sender;
    if (!tc.target.empty() || tc.host.empty()) c.srv[lowerText(inst)] = {0, 0, 9, tc.target};
    if (!tc.txt.empty()) c.txt[lowerText(inst)] = std::make_shared<TxtMap>(tc.txt);
    Store s;
    c.publish(s);
    Device d = only(s);
    EXPECT_EQ(d.Name, tc.name.empty() ? tc.host : tc.name);  // List shows the host for a nameless device
    EXPECT_EQ(d.nameRank, tc.rank);
    EXPECT_EQ(d.Maker, tc.maker);
    EXPECT_EQ(d.Model, tc.model);
    EXPECT_EQ(d.Host, tc.host);
    EXPECT_EQ(d.Kinds, tc.kinds);
  }
}

// Names as they stand on the wire, through the reader and the cache, into the
// device: the reader's own escapes are undone before the label rules apply.
TEST(MdnsPublish, WireNamesToDeviceFields) {
  struct Case {
    std::string type, label;  // the instance's first label, raw bytes
    std::vector<std::string> target;  // SRV target labels, raw bytes
    std::string service, name, host;
  } cases[] = {
      {"_http._tcp", "Front\\032Desk", {"Studio Mac", "local"}, "Front Desk", "Front Desk", "Studio Mac"},
      {"_http._tcp", "Front Desk", {"front", "local"}, "Front Desk", "Front Desk", "front"},
      {"_http._tcp", "A\\\\B", {"a.b", "local"}, "A\\B", "A\\B", "a.b"},
      {"_http._tcp", "Cam\\.2 (x)", {"Cam (2)", "LOCAL"}, "Cam.2 (x)", "Cam.2 (x)", "Cam (2).LOCAL"},
      {"_http._tcp", "\\040Box\\041", {"box", "lan"}, "(Box)", "(Box)", "box.lan"},
      {"_http._tcp", "Box\\065", {"box", "local"}, "Box\\065", "Box\\065", "box"},
      {"_ndi._tcp", "STUDIO\\032PC \\040Cam 1\\041", {"studio", "local"}, "STUDIO PC (Cam 1)", "STUDIO PC", "studio"},
      {"_ndi._tcp", "STUDIO-PC (Cam 1)", {"Studio PC", "local"}, "STUDIO-PC (Cam 1)", "STUDIO-PC", "Studio PC"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.type + " " + tc.label);
    const size_t dot = tc.type.find('.');
    const std::vector<std::string> type = {tc.type.substr(0, dot), tc.type.substr(dot + 1), "local"};
    std::vector<std::string> inst = {tc.label};
    inst.insert(inst.end(), type.begin(), type.end());
    Pkt p(0, 3);
    p.name(type).rr(dns::typePTR, nameBytes(inst));
    p.name(inst).rr(dns::typeSRV, srvBytes(80, nameBytes(tc.target)));
    p.name(tc.target).rr(dns::typeA, {198, 18, 1, 60});  // the target's own address decides
    mdnsFacts c;
    c.absorb(p.view(), sender);
    Store s;
    c.publish(s);
    Device d = only(s);
    EXPECT_EQ(d.IP, "198.18.1.60");
    ASSERT_EQ(d.Services.size(), 1u);
    EXPECT_EQ(d.Services[0].Name, tc.service);
    EXPECT_EQ(d.Name, tc.name);
    EXPECT_EQ(d.Host, tc.host);
  }
}

TEST(MdnsPublish, InstanceWithoutAddressWaitsForALaterCall) {
  mdnsFacts c;
  c.ptr["_http._tcp.local."].insert("Box._http._tcp.local.");
  c.srv["box._http._tcp.local."] = {0, 0, 8080, "box.local."};
  Store s;
  // An SRV alone also records its sender; without any, nothing is published.
  c.publish(s);
  EXPECT_TRUE(s.List().empty());
  c.addr["box.local."] = {198, 18, 1, 60};
  c.publish(s);
  Device d = only(s);
  EXPECT_EQ(d.IP, "198.18.1.60");
  EXPECT_EQ(d.Links.at(0).URL, "http://198.18.1.60:8080/");
}

// One instance with its PTR, SRV and A records, as one packet.
Pkt instancePacket(const std::string& label, uint16_t port, const IPv4& host) {
  Pkt p(0, 3);
  p.name({"_http", "_tcp", "local"}).rr(dns::typePTR, nameBytes({label, "_http", "_tcp", "local"}));
  p.name({label, "_http", "_tcp", "local"}).rr(dns::typeSRV, srvBytes(port, nameBytes({label, "local"})));
  p.name({label, "local"}).rr(dns::typeA, Bytes(host.begin(), host.end()));
  return p;
}

TEST(MdnsCache, FloodOfNamesIsCapped) {
  // Many senders together reach the ceiling of every map.
  mdnsFacts c;
  for (int i = 0; i < 5000; ++i) {
    const IPv4 from{198, 18, 2, static_cast<uint8_t>(i / 200)};
    c.absorb(instancePacket("i" + std::to_string(i), 80, {198, 18, 1, 1}).view(), from);
  }
  EXPECT_EQ(c.instances, mdnsFacts::maxNames);
  EXPECT_EQ(c.ptr.at("_http._tcp.local.").size(), mdnsFacts::maxNames);
  EXPECT_EQ(c.srv.size(), mdnsFacts::maxNames);
  EXPECT_EQ(c.addr.size(), mdnsFacts::maxNames);
  // Names already known are still refreshed.
  Pkt p(0, 1);
  p.name({"i0", "_http", "_tcp", "local"}).rr(dns::typeSRV, srvBytes(8080, nameBytes({"i0", "local"})));
  c.absorb(p.view(), sender);
  EXPECT_EQ(c.srv.at("i0._http._tcp.local.").port, 8080);
}

TEST(MdnsCache, NoisySenderLeavesRoomForALaterOne) {
  mdnsFacts c;
  const IPv4 noisy{198, 18, 1, 66}, genuine{198, 18, 1, 20};
  for (int i = 0; i < 5000; ++i) c.absorb(instancePacket("f" + std::to_string(i), 80, noisy).view(), noisy);
  EXPECT_LE(c.instances + c.srv.size() + c.addr.size() + c.from.size(), mdnsFacts::maxNamesPerSender);
  c.absorb(instancePacket("Good Box", 8080, genuine).view(), genuine);
  // The noisy sender's quota is spent, yet what it already has still refreshes.
  c.absorb(instancePacket("f0", 81, noisy).view(), noisy);
  EXPECT_EQ(c.srv.at("f0._http._tcp.local.").port, 81);

  Store s;
  c.publish(s);
  auto list = s.List();
  ASSERT_EQ(list.size(), 2u);
  const Device& d = list[0];
  EXPECT_EQ(d.IP, "198.18.1.20");
  ASSERT_EQ(d.Services.size(), 1u);
  EXPECT_EQ(d.Services[0].Name, "Good Box");
  EXPECT_EQ(d.Services[0].Port, 8080);
}

TEST(MdnsPublish, FirstHeardInstancesWinARecordsRoom) {
  // An early instance, then a flood whose names sort before it: the early one
  // keeps its place in the device's bounded list of services.
  mdnsFacts c;
  c.absorb(instancePacket("Zeta Box", 80, sender).view(), sender);
  for (int i = 0; i < 100; ++i) {
    Pkt p(0, 1);
    p.name({"_http", "_tcp", "local"}).rr(dns::typePTR, nameBytes({"A" + std::to_string(i), "_http", "_tcp", "local"}));
    c.absorb(p.view(), sender);
  }
  Store s;
  c.publish(s);
  Device d = only(s);
  ASSERT_EQ(d.Services.size(), Device::maxServices);
  EXPECT_EQ(d.Services[0].Name, "Zeta Box");
  EXPECT_EQ(d.Services[0].Port, 80);
  EXPECT_EQ(d.Links.at(0).URL, "http://198.18.1.10/");
  EXPECT_EQ(d.Services[1].Name, "A0");
}

TEST(MdnsFacts, UnansweredNamesAreThoseStillMissingAnAnswer) {
  mdnsFacts c;
  c.types = {"_http._tcp.local.", "_ipp._tcp.local."};
  c.ptr["_http._tcp.local."] = {"Known._http._tcp.local.", "New._http._tcp.local."};
  c.srv["known._http._tcp.local."] = {0, 0, 80, "Known-Host.local."};
  c.srv["other._ipp._tcp.local."] = {0, 0, 631, "resolved.local."};
  c.addr["resolved.local."] = {198, 18, 1, 5};
  mdnsQuestions q = c.unanswered();
  EXPECT_EQ(q.types, (std::vector<std::string>{"_http._tcp.local.", "_ipp._tcp.local."}));
  EXPECT_EQ(q.instances, std::vector<std::string>{"New._http._tcp.local."});  // SRV known by its lower-case key
  EXPECT_EQ(q.hosts, std::vector<std::string>{"Known-Host.local."});           // as received
}

// Reader threads absorb while the scan's thread asks and publishes: nothing is
// lost, and (under the thread sanitizer) no access races.
TEST(MdnsCache, ReadersAndPublisherShareTheCache) {
  mdnsCache cache;
  Store s;
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t)
    readers.emplace_back([&cache, t] {
      for (int i = 0; i < 50; ++i) {
        const IPv4 host{198, 18, 3, static_cast<uint8_t>(t * 50 + i + 1)};
        cache.absorb(instancePacket("r" + std::to_string(t) + "-" + std::to_string(i), 80, host).view(), host);
      }
    });
  for (int i = 0; i < 20; ++i) {
    cache.unanswered();
    cache.publish(s);
  }
  for (auto& r : readers) r.join();
  cache.publish(s);
  EXPECT_EQ(s.List().size(), 200u);
  EXPECT_TRUE(cache.unanswered().instances.empty());
  EXPECT_TRUE(cache.unanswered().hosts.empty());
}
