#include <gtest/gtest.h>

#include "discovery/wsd.h"
#include "net_fixtures.h"

namespace {

const IPv4 sender{198, 18, 1, 40};

std::string probeMatch(const std::string& types, const std::string& scopes, const std::string& xaddrs) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://www.w3.org/2003/05/soap-envelope\" "
         "xmlns:d=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\"><SOAP-ENV:Body><d:ProbeMatches><d:ProbeMatch>"
         "<d:Types>" + types + "</d:Types>\n<d:Scopes>" + scopes + "</d:Scopes>\n<d:XAddrs>" + xaddrs +
         "</d:XAddrs></d:ProbeMatch></d:ProbeMatches></SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

}  // namespace

TEST(Wsd, ProbeMessagesByteForByte) {
  const std::string a = "11111111-1111-4111-8111-111111111111", b = "22222222-2222-4222-9222-222222222222",
                    c = "33333333-3333-4333-a333-333333333333";
  auto p = wsdProbes({a, b, c});
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ(p[0].size(), 681u);
  EXPECT_EQ(p[1].size(), 665u);
  EXPECT_EQ(p[2].size(), 636u);
  EXPECT_EQ(p[2],
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><e:Envelope xmlns:e=\"http://www.w3.org/2003/05/soap-envelope\" "
            "xmlns:w=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\" "
            "xmlns:d=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\" "
            "xmlns:dn=\"http://www.onvif.org/ver10/network/wsdl\" xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\">"
            "<e:Header><w:MessageID>uuid:33333333-3333-4333-a333-333333333333</w:MessageID>"
            "<w:To e:mustUnderstand=\"true\">urn:schemas-xmlsoap-org:ws:2005:04:discovery</w:To>"
            "<w:Action e:mustUnderstand=\"true\">http://schemas.xmlsoap.org/ws/2005/04/discovery/Probe</w:Action>"
            "</e:Header><e:Body><d:Probe></d:Probe></e:Body></e:Envelope>");
  EXPECT_NE(p[0].find("uuid:" + a + "<"), std::string::npos);
  EXPECT_NE(p[0].find("<d:Probe><d:Types>dn:NetworkVideoTransmitter</d:Types></d:Probe>"), std::string::npos);
  EXPECT_NE(p[1].find("uuid:" + b + "<"), std::string::npos);
  EXPECT_NE(p[1].find("<d:Probe><d:Types>tds:Device</d:Types></d:Probe>"), std::string::npos);
}

TEST(Wsd, DeviceProbeAsksForWsdpDeviceOnly) {
  const std::string p = wsdDeviceProbe("44444444-4444-4444-b444-444444444444");
  EXPECT_EQ(p,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><e:Envelope xmlns:e=\"http://www.w3.org/2003/05/soap-envelope\" "
            "xmlns:w=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\" "
            "xmlns:d=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\" "
            "xmlns:dn=\"http://www.onvif.org/ver10/network/wsdl\" xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\" "
            "xmlns:wsdp=\"http://schemas.xmlsoap.org/ws/2006/02/devprof\">"
            "<e:Header><w:MessageID>uuid:44444444-4444-4444-b444-444444444444</w:MessageID>"
            "<w:To e:mustUnderstand=\"true\">urn:schemas-xmlsoap-org:ws:2005:04:discovery</w:To>"
            "<w:Action e:mustUnderstand=\"true\">http://schemas.xmlsoap.org/ws/2005/04/discovery/Probe</w:Action>"
            "</e:Header><e:Body><d:Probe><d:Types>wsdp:Device</d:Types></d:Probe></e:Body></e:Envelope>");
  EXPECT_EQ(p.size(), 725u);
  EXPECT_EQ(p.find("Scopes"), std::string::npos);
}

TEST(Wsd, OnvifCameraReply) {
  Store s;
  std::string reply = probeMatch(
      "dn:NetworkVideoTransmitter tds:Device",
      "onvif://www.onvif.org/type/video_encoder onvif://www.onvif.org/name/Front%20Door_Cam "
      "onvif://www.onvif.org/hardware/IPC-HDW onvif://www.onvif.org/mfr/ "
      "onvif://www.onvif.org/mfr/Acme_Vision onvif://www.onvif.org/mfr/Later "
      "onvif://www.onvif.org/location/city/Berlin/Hall%202 onvif://www.onvif.org/bare "
      "onvif://www.onvif.org/bad/100%_sure",
      "http://198.18.1.64/onvif/device_service http://[fd00::64]/onvif/device_service");
  wsdReplies(s).take(reply, sender);
  Device d = only(s);
  EXPECT_EQ(d.IP, "198.18.1.64");  // the address from XAddrs, not the sender's
  EXPECT_EQ(d.Via, std::vector<std::string>{"ONVIF"});
  EXPECT_EQ(d.Kinds, std::vector<std::string>{"Camera"});
  ASSERT_EQ(d.Services.size(), 1u);
  EXPECT_EQ(d.Services[0].Type, "onvif");
  EXPECT_EQ(d.Services[0].Name, "ONVIF device service");
  EXPECT_EQ(d.Name, "Front Door Cam");
  EXPECT_EQ(d.nameRank, 3);
  EXPECT_EQ(d.Maker, "Acme Vision");  // the first non-empty value of a key stands
  EXPECT_EQ(d.Model, "IPC-HDW");
  ASSERT_EQ(d.Links.size(), 1u);
  EXPECT_EQ(d.Links[0].URL, "http://198.18.1.64/");

  std::optional<wsdReply> read = wsdRead(reply, sender);
  ASSERT_TRUE(read);
  const wsdReply& r = *read;
  EXPECT_EQ(r.scopes.at("location"), "city/Berlin/Hall 2");
  EXPECT_EQ(r.scopes.at("type"), "video encoder");
  EXPECT_EQ(r.scopes.at("bad"), "100% sure");  // a malformed escape keeps the raw value
  EXPECT_EQ(r.scopes.count("bare"), 0u);
}

TEST(Wsd, OtherRepliesAndAddressChoice) {
  struct Case {
    const char* what;
    std::string reply;
    std::string ip;
    std::vector<std::string> kinds;
    std::string serviceType, serviceName, link;
  } cases[] = {
      {"printer", probeMatch("wsdp:Device wprt:PrintDeviceType", "", "http://198.18.1.41:5357/abc"), "198.18.1.41", {},
       "ws-discovery", "wsdp:Device wprt:PrintDeviceType", "http://198.18.1.41:5357/"},
      {"onvif mentioned anywhere", probeMatch("tds:Device", "onvif://www.onvif.org/Profile/S", ""), "198.18.1.40",
       {"Camera"}, "onvif", "ONVIF device service", ""},
      {"host names and IPv6 keep the sender",
       probeMatch("x:Thing", "", "http://printer.lan/ws https://[fd00::2]:8443/ws"), "198.18.1.40", {},
       "ws-discovery", "x:Thing", "http://printer.lan/"},
      {"a later IPv4 address still decides", probeMatch("x:Thing", "", "urn:uuid:1 http://198.18.1.77:80/x"),
       "198.18.1.77", {}, "ws-discovery", "x:Thing", "http://198.18.1.77:80/"},
      {"no link for other schemes", probeMatch("x:Thing", "", "javascript://%0aalert(1)//"), "198.18.1.40", {},
       "ws-discovery", "x:Thing", ""},
      {"missing parts", "<ProbeMatch/>", "198.18.1.40", {}, "ws-discovery", "", ""},
      {"tags inside the types", probeMatch("<b>a</b>  c", "", ""), "198.18.1.40", {}, "ws-discovery", "a   c", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Store s;
    wsdReplies replies(s);
    replies.take(c.reply, sender);
    replies.take(c.reply, sender);  // the same reply again adds nothing
    Device d = only(s);
    EXPECT_EQ(d.IP, c.ip);
    EXPECT_EQ(d.Kinds, c.kinds);
    ASSERT_EQ(d.Services.size(), 1u);
    EXPECT_EQ(d.Services[0].Type, c.serviceType);
    EXPECT_EQ(d.Services[0].Name, c.serviceName);
    if (c.link.empty())
      EXPECT_TRUE(d.Links.empty());
    else
      EXPECT_EQ(d.Links.at(0).URL, c.link);
  }
  Store s;
  wsdReplies(s).take("<Hello><d:Types>dn:NetworkVideoTransmitter</d:Types></Hello>", sender);
  EXPECT_TRUE(s.List().empty());
}

TEST(Wsd, StripTags) {
  std::pair<const char*, const char*> cases[] = {
      {"  <a>x</a> ", "x"}, {"a<b/>c", "a c"}, {"<>", "<>"}, {"no tags", "no tags"}, {"<x><y>", ""}};
  for (auto [in, want] : cases) EXPECT_EQ(stripTags(in), want) << in;
}

TEST(Wsd, NoisySenderLeavesRoomForALaterOne) {
  // One sender speaks for ever new cameras, each at its own address.
  Store s;
  wsdReplies replies(s);
  const IPv4 noisy{198, 18, 1, 66}, genuine{198, 18, 1, 30};
  for (int i = 0; i < 5000; ++i)
    replies.take(probeMatch("dn:NetworkVideoTransmitter", "",
                            "http://198.19." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1) + "/"),
                 noisy);
  replies.take(probeMatch("dn:NetworkVideoTransmitter", "onvif://www.onvif.org/name/Door", "http://198.18.1.30/"),
               genuine);
  // A known device of the noisy sender is still refreshed.
  replies.take(probeMatch("dn:NetworkVideoTransmitter", "onvif://www.onvif.org/name/Cam_0", "http://198.19.0.1/"),
               noisy);

  auto list = s.List();
  ASSERT_EQ(list.size(), wsdReplies::kindsPerSender + 1);
  EXPECT_EQ(list[0].IP, "198.18.1.30");
  EXPECT_EQ(list[0].Name, "Door");
  EXPECT_EQ(list[1].IP, "198.19.0.1");
  EXPECT_EQ(list[1].Name, "Cam 0");
  const size_t last = wsdReplies::kindsPerSender - 1;  // the last camera within the sender's quota
  EXPECT_EQ(list.back().IP, "198.19." + std::to_string(last / 250) + "." + std::to_string(last % 250 + 1));
}

namespace {

// A ProbeMatch as a Windows computer (here wsdd) sends it: no XAddrs.
std::string computerMatch(const std::string& endpoint) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\" "
         "xmlns:wsa=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\" "
         "xmlns:wsd=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\"><soap:Header>"
         "<wsa:Action>http://schemas.xmlsoap.org/ws/2005/04/discovery/ProbeMatches</wsa:Action></soap:Header>"
         "<soap:Body><wsd:ProbeMatches><wsd:ProbeMatch><wsa:EndpointReference><wsa:Address>" + endpoint +
         "</wsa:Address></wsa:EndpointReference><wsd:Types>wsdp:Device pub:Computer</wsd:Types>"
         "<wsd:MetadataVersion>1</wsd:MetadataVersion></wsd:ProbeMatch></wsd:ProbeMatches></soap:Body></soap:Envelope>";
}

std::string resolveMatch(const std::string& endpoint, const std::string& xaddrs) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\" "
         "xmlns:wsa=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\" "
         "xmlns:wsd=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\"><soap:Body><wsd:ResolveMatches>"
         "<wsd:ResolveMatch><wsa:EndpointReference><wsa:Address>" + endpoint +
         "</wsa:Address></wsa:EndpointReference><wsd:Types>wsdp:Device pub:Computer</wsd:Types><wsd:XAddrs>" + xaddrs +
         "</wsd:XAddrs></wsd:ResolveMatch></wsd:ResolveMatches></soap:Body></soap:Envelope>";
}

const std::string ep1 = "urn:uuid:e5e61fb5-d685-5b50-9ba7-acb6e6962ef3";

}  // namespace

TEST(Wsd, ComputerWithoutXAddrsIsResolvedThenFetchedOnce) {
  Store s;
  wsdReplies replies(s);
  replies.take(computerMatch(ep1), sender);
  replies.take(computerMatch(ep1), sender);  // the same match again
  Device d = only(s);
  EXPECT_EQ(d.IP, "198.18.1.40");
  EXPECT_TRUE(d.Kinds.empty());
  ASSERT_EQ(d.Services.size(), 1u);
  EXPECT_EQ(d.Services[0].Name, "wsdp:Device pub:Computer");
  EXPECT_EQ(replies.takeResolves(), std::vector<std::string>{ep1});
  EXPECT_TRUE(replies.takeResolves().empty());  // handed out once
  EXPECT_TRUE(replies.takeFetches().empty());

  const std::string xaddr = "http://198.18.1.40:5357/e5e61fb5-d685-5b50-9ba7-acb6e6962ef3";
  replies.take(resolveMatch(ep1, xaddr), {198, 18, 1, 41});  // another host answers for it
  replies.take(resolveMatch("urn:uuid:other", xaddr), sender);  // an endpoint nobody asked for
  EXPECT_TRUE(replies.takeFetches().empty());
  replies.take(resolveMatch(ep1, "https://198.18.1.40:5358/x http://198.18.1.99:5357/x " + xaddr), sender);
  replies.take(resolveMatch(ep1, xaddr), sender);  // answers come twice
  const std::vector<wsdFetch> f = replies.takeFetches();
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].address, sender);
  EXPECT_EQ(f[0].url, xaddr);
  EXPECT_EQ(f[0].endpoint, ep1);
  EXPECT_TRUE(replies.takeFetches().empty());
  EXPECT_EQ(s.List().size(), 1u);  // a ResolveMatch adds no record of its own
}

TEST(Wsd, OnlyMatchesWithoutXAddrsAreResolved) {
  struct Case {
    const char* what;
    std::string reply;
  } cases[] = {
      {"camera with XAddrs", probeMatch("dn:NetworkVideoTransmitter", "", "http://198.18.1.64/onvif")},
      {"no endpoint reference", probeMatch("wsdp:Device", "", "")},
      {"endpoint with a space", computerMatch("urn:uuid:a b")},
      {"endpoint too long", computerMatch("urn:" + std::string(maxEndpointBytes, 'x'))},
      {"not well-formed", computerMatch(ep1) + "<"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Store s;
    wsdReplies replies(s);
    replies.take(c.reply, sender);
    EXPECT_EQ(s.List().size(), 1u);  // the reply itself still counts as before
    EXPECT_TRUE(replies.takeResolves().empty());
  }
}

TEST(Wsd, ResolvesAreCappedPerSenderAndAltogether) {
  Store s;
  wsdReplies replies(s);
  const IPv4 noisy{198, 18, 1, 66};
  for (int i = 0; i < 100; ++i) replies.take(computerMatch("urn:uuid:noisy-" + std::to_string(i)), noisy);
  EXPECT_EQ(replies.takeResolves().size(), wsdReplies::resolvesPerSender);
  size_t total = wsdReplies::resolvesPerSender;
  for (int host = 1; host <= 100; ++host) {
    const IPv4 from{198, 18, 2, static_cast<uint8_t>(host)};
    replies.take(computerMatch("urn:uuid:pc-" + std::to_string(host)), from);
    total += replies.takeResolves().size();
  }
  EXPECT_EQ(total, wsdReplies::maxResolves);
}

TEST(Wsd, ComputersSharingAnEndpointAreEachFetched) {
  // Computers made from one disk image may carry the same endpoint.
  Store s;
  wsdReplies replies(s);
  const IPv4 a{198, 18, 1, 50}, b{198, 18, 1, 51};
  replies.take(computerMatch(ep1), a);
  replies.take(computerMatch(ep1), b);
  EXPECT_EQ(replies.takeResolves(), std::vector<std::string>{ep1});  // one Resolve serves both
  replies.take(resolveMatch(ep1, "http://198.18.1.51:5357/x"), b);
  replies.take(resolveMatch(ep1, "http://198.18.1.50:5357/x"), a);
  const std::vector<wsdFetch> f = replies.takeFetches();
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(f[0].address, b);
  EXPECT_EQ(f[0].url, "http://198.18.1.51:5357/x");
  EXPECT_EQ(f[1].address, a);
  EXPECT_EQ(f[1].url, "http://198.18.1.50:5357/x");
}
