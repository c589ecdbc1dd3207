#include <gtest/gtest.h>

#include "discovery/ssdp.h"

namespace {

Device applyAnswers(const std::vector<std::string>& datagrams) {
  Device d;
  for (const auto& dg : datagrams) {
    std::optional<ssdpHeaders> h = parseSSDPAnswer(dg);
    EXPECT_TRUE(h) << dg;
    applySSDPAnswer(d, h.value_or(ssdpHeaders{}));
  }
  return d;
}

}  // namespace

TEST(Ssdp, SearchRequestsAreExact) {
  EXPECT_EQ(ssdpSearchAll.size(), 94u);
  EXPECT_EQ(ssdpSearchRoot.size(), 101u);
  EXPECT_EQ(ssdpSearchRoot,
            "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: 2\r\n"
            "ST: upnp:rootdevice\r\n\r\n");
}

TEST(Ssdp, AnswerHeads) {
  struct Case {
    const char* what;
    std::string dg;
    bool ok;
    std::map<std::string, std::string> want;
  } cases[] = {
      {"typical", "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=1800\r\nST: upnp:rootdevice\r\nLOCATION: http://198.18.1.20:8200/rootDesc.xml\r\nServer: Linux UPnP/1.0\r\n\r\n",
       true, {{"cache-control", "max-age=1800"}, {"st", "upnp:rootdevice"}, {"location", "http://198.18.1.20:8200/rootDesc.xml"}, {"server", "Linux UPnP/1.0"}}},
      {"bare line feeds, no reason, empty value", "HTTP/1.0 404\nst:\n\n", true, {{"st", ""}}},
      {"first of repeated fields, body ignored", "HTTP/1.1 200 OK\r\nST: a\r\nst: b\r\n\r\nnot: a header", true, {{"st", "a"}}},
      {"folded value", "HTTP/1.1 200 OK\r\nServer: Linux\r\n  UPnP/1.0\r\n\r\n", true, {{"server", "Linux UPnP/1.0"}}},
      {"closing empty line cut off", "HTTP/1.1 200 OK\r\nST: x", true, {{"st", "x"}}},
      {"a NOTIFY request", "NOTIFY * HTTP/1.1\r\nNT: upnp:rootdevice\r\n\r\n", false, {}},
      {"HTTP/2", "HTTP/2 200 OK\r\n\r\n", false, {}},
      {"two-digit status", "HTTP/1.1 20 OK\r\n\r\n", false, {}},
      {"field without colon", "HTTP/1.1 200 OK\r\nST upnp\r\n\r\n", false, {}},
      {"space before colon", "HTTP/1.1 200 OK\r\nST : upnp\r\n\r\n", false, {}},
      {"empty", "", false, {}},
  };
  for (const auto& c : cases) {
    std::optional<ssdpHeaders> h = parseSSDPAnswer(c.dg);
    EXPECT_EQ(h.has_value(), c.ok) << c.what;
    if (c.ok && h) {
      EXPECT_EQ(*h, c.want) << c.what;
    }
  }
}

TEST(Ssdp, AnswersBecomeUpnpServices) {
  Device d = applyAnswers({
      "HTTP/1.1 200 OK\r\nST: upnp:rootdevice\r\nSERVER: one\r\n\r\n",
      "HTTP/1.1 200 OK\r\nST: upnp:rootdevice\r\nSERVER: two\r\n\r\n",
      "HTTP/1.1 200 OK\r\nST: urn:schemas-upnp-org:device:MediaServer:1\r\n\r\n",
      "HTTP/1.1 200 OK\r\nST:\r\n\r\n",
      "HTTP/1.1 200 OK\r\n\r\n",
  });
  EXPECT_EQ(d.Via, std::vector<std::string>{"UPnP"});
  ASSERT_EQ(d.Services.size(), 3u);
  EXPECT_EQ(d.Services[0].Name, "upnp:rootdevice");
  EXPECT_EQ(*d.Services[0].TXT, (TxtMap{{"server", "two"}}));  // the later answer's map replaces the first
  EXPECT_EQ(d.Services[1].Name, "urn:schemas-upnp-org:device:MediaServer:1");
  EXPECT_EQ(*d.Services[1].TXT, (TxtMap{{"server", ""}}));
  EXPECT_EQ(d.Services[2].Name, "UPnP device");
  for (const auto& s : d.Services) {
    EXPECT_EQ(s.Type, "upnp");
    EXPECT_EQ(s.Port, 0);
  }
}

TEST(Ssdp, DescriptionChoiceAndFetchRule) {
  ssdpLocations loc = {
      {"http://198.18.1.20:8200/desc.xml", {198, 18, 1, 20}},
      {"http://198.18.1.20:8200/rootDesc.xml", {198, 18, 1, 20}},
      {"http://198.18.1.20:8200/zzz.xml", {198, 18, 1, 20}},
      {"http://198.18.1.30/only.xml", {198, 18, 1, 30}},
  };
  auto chosen = chooseDescriptions(loc);
  EXPECT_EQ(chosen, (std::map<std::string, std::string>{{"198.18.1.20", "http://198.18.1.20:8200/rootDesc.xml"},
                                                         {"198.18.1.30", "http://198.18.1.30/only.xml"}}));
  struct Case {
    const char* url;
    bool fetch;
  } cases[] = {
      {"http://198.18.1.20:8200/rootDesc.xml", true},
      {"HTTPS://198.18.1.20/d.xml", true},
      {"http://198.18.1.21/d.xml", false},       // another address
      {"http://printer.local/d.xml", false},     // a host name
      {"ftp://198.18.1.20/d.xml", false},
      {"/rootDesc.xml", false},
      {"http://[::1]:80/d.xml", false},
      {"http://198.18.1.20 /d.xml", false},
  };
  for (const auto& c : cases) EXPECT_EQ(descriptionFetchable(c.url, "198.18.1.20"), c.fetch) << c.url;
}

TEST(Ssdp, DescriptionDecoding) {
  const std::string xml = R"(<?xml version="1.0"?>
<root xmlns="urn:schemas-upnp-org:device-1-0" xmlns:dlna="urn:schemas-dlna-org:device-1-0">
  <specVersion><major>1</major></specVersion>
  <URLBase>http://198.18.1.20:8200/</URLBase>
  <device>
    <deviceType>urn:schemas-upnp-org:device:MediaServer:1</deviceType>
    <friendlyName>Media &amp; More</friendlyName>
    <manufacturer><![CDATA[Justin Maggard]]></manufacturer>
    <modelName>Windows Media Connect compatible (MiniDLNA)</modelName>
    <modelNumber>1.3.0</modelNumber>
    <presentationURL>/</presentationURL>
    <deviceList><device><friendlyName>embedded</friendlyName></device></deviceList>
  </device>
</root>)";
  std::optional<upnpDesc> decoded = decodeUpnpDesc(xml);
  ASSERT_TRUE(decoded);
  const upnpDesc& d = *decoded;
  EXPECT_EQ(d.deviceType, "urn:schemas-upnp-org:device:MediaServer:1");
  EXPECT_EQ(d.friendlyName, "Media & More");
  EXPECT_EQ(d.manufacturer, "Justin Maggard");
  EXPECT_EQ(d.modelName, "Windows Media Connect compatible (MiniDLNA)");
  EXPECT_EQ(d.modelNumber, "1.3.0");
  EXPECT_EQ(d.presentationURL, "/");
  EXPECT_EQ(d.URLBase, "http://198.18.1.20:8200/");

  // Prefixed names match by local name; the root's own name does not matter.
  std::optional<upnpDesc> p =
      decodeUpnpDesc("<x:desc xmlns:x=\"u\"><x:device><x:friendlyName>Cam</x:friendlyName></x:device></x:desc>");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->friendlyName, "Cam");
  EXPECT_EQ(p->modelName, "");

  // Not XML, or cut short: decoding fails.
  EXPECT_FALSE(decodeUpnpDesc(""));
  EXPECT_FALSE(decodeUpnpDesc("<root><device><friendlyName>x</device></root>"));
  EXPECT_FALSE(decodeUpnpDesc(xml.substr(0, xml.size() / 2)));

  // Entity definitions are never expanded.
  std::string bomb = "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
                     "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">]><root><device><friendlyName>&c;</friendlyName></device></root>";
  std::optional<upnpDesc> e = decodeUpnpDesc(bomb);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->friendlyName, "&c;");
}

TEST(Ssdp, DescriptionChange) {
  struct Case {
    std::string type, presentation, base, descURL;
    std::vector<std::string> kinds;
    std::string link;
  } cases[] = {
      {"urn:schemas-upnp-org:device:MediaRenderer:1", "/", "", "http://198.18.1.20:8200/rootDesc.xml", {"Media"},
       "http://198.18.1.20:8200/"},
      {"urn:dial-multiscreen-org:device:dial:1", "setup/", "http://198.18.1.20:9000/base/", "http://198.18.1.20/d.xml",
       {"Media"}, "http://198.18.1.20:9000/base/setup/"},
      {"urn:schemas-upnp-org:device:InternetGatewayDevice:1", "index.html", "not a url with spaces",
       "http://198.18.1.1:5000/d.xml", {"Network"}, "http://198.18.1.1:5000/index.html"},
      {"urn:schemas-upnp-org:device:WLANAccessPoint:1", "", "", "http://198.18.1.1/d.xml", {"Network"}, ""},
      {"urn:schemas-upnp-org:device:Printer:1", "ftp://198.18.1.5/", "", "http://198.18.1.5/d.xml", {"Printer"}, ""},
      {"urn:schemas-upnp-org:device:DigitalSecurityCamera:1", "javascript:alert(1)", "", "http://198.18.1.6/d.xml",
       {"Camera"}, ""},
      {"urn:x:device:VideoEncoder:1", "https://198.18.1.7/", "", "http://198.18.1.7/d.xml", {"Camera"},
       "https://198.18.1.7/"},
      {"urn:schemas-upnp-org:device:Basic:1", "http://198.18.1.8:80/ui", "", "http://198.18.1.8/d.xml", {},
       "http://198.18.1.8:80/ui"},
      {"urn:schemas-upnp-org:device:Basic:1", "http://198.18.1.8/a/../ui", "/relative/base/", "http://198.18.1.8/d.xml",
       {}, "http://198.18.1.8/ui"},
      {"urn:schemas-upnp-org:device:Basic:1", "ui", "/relative/base/", "http://198.18.1.8/d.xml", {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    upnpDesc desc;
    desc.deviceType = c.type;
    desc.friendlyName = " Living Room ";
    desc.manufacturer = "Maker";
    desc.modelName = "Model";
    desc.presentationURL = c.presentation;
    desc.URLBase = c.base;
    Device d;
    d.SetName("earlier", 3);
    applyUpnpDesc(d, desc, c.descURL);
    EXPECT_EQ(d.Name, "Living Room");
    EXPECT_EQ(d.nameRank, 4);
    EXPECT_EQ(d.Maker, "Maker");
    EXPECT_EQ(d.Model, "Model");  // empty model number: the model name alone
    EXPECT_EQ(d.Kinds, c.kinds);
    if (c.link.empty()) {
      EXPECT_TRUE(d.Links.empty());
    } else {
      ASSERT_EQ(d.Links.size(), 1u);
      EXPECT_EQ(d.Links[0].Label, "Web page");
      EXPECT_EQ(d.Links[0].URL, c.link);
    }
  }
  Device m;
  upnpDesc desc;
  desc.modelName = "X1";
  desc.modelNumber = "2.0";
  applyUpnpDesc(m, desc, "http://198.18.1.9/d.xml");
  EXPECT_EQ(m.Model, "X1 2.0");
  EXPECT_TRUE(m.Kinds.empty());
}

TEST(Ssdp, NoisySenderLeavesRoomForALaterOne) {
  Store s;
  ssdpAnswers answers(s);
  const IPv4 noisy{198, 18, 1, 66}, genuine{198, 18, 1, 20};
  for (int i = 0; i < 5000; ++i)
    answers.take("HTTP/1.1 200 OK\r\nST: urn:flood:" + std::to_string(i) + "\r\nLOCATION: http://198.18.1.66/d" +
                     std::to_string(i) + ".xml\r\n\r\n",
                 noisy);
  answers.take("HTTP/1.1 200 OK\r\nST: upnp:rootdevice\r\nLOCATION: http://198.18.1.20:8200/rootDesc.xml\r\n\r\n",
               genuine);
  // A known answer of the noisy sender still refreshes its service.
  answers.take("HTTP/1.1 200 OK\r\nST: urn:flood:0\r\nSERVER: again\r\n\r\n", noisy);

  auto list = s.List();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].IP, "198.18.1.20");
  ASSERT_EQ(list[0].Services.size(), 1u);
  EXPECT_EQ(list[0].Services[0].Name, "upnp:rootdevice");
  EXPECT_EQ(list[1].Services.size(), Device::maxServices);
  EXPECT_EQ(*list[1].Services[0].TXT, (TxtMap{{"server", "again"}}));

  ssdpLocations loc = answers.locations();
  EXPECT_EQ(loc.at("http://198.18.1.20:8200/rootDesc.xml"), genuine);
  EXPECT_EQ(loc.size(), ssdpAnswers::locationsPerSender + 1);
}
