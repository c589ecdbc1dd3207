#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "discovery/wsd_metadata.h"
#include "net_fixtures.h"

namespace {

const std::string envelopeStart =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\" "
    "xmlns:wsa=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\" "
    "xmlns:wsd=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\" "
    "xmlns:wsx=\"http://schemas.xmlsoap.org/ws/2004/09/mex\" "
    "xmlns:wsdp=\"http://schemas.xmlsoap.org/ws/2006/02/devprof\" "
    "xmlns:pub=\"http://schemas.microsoft.com/windows/pub/2005/07\">";

// A GetResponse laid out as wsdd (standing in for Windows) writes it.
std::string getResponse(const std::string& friendly, const std::string& maker, const std::string& model,
                        const std::string& computer) {
  return envelopeStart +
         "<soap:Header><wsa:Action>http://schemas.xmlsoap.org/ws/2004/09/transfer/GetResponse</wsa:Action>"
         "</soap:Header><soap:Body><wsx:Metadata>"
         "<wsx:MetadataSection Dialect=\"http://schemas.xmlsoap.org/ws/2006/02/devprof/ThisDevice\"><wsdp:ThisDevice>"
         "<wsdp:FriendlyName>" + friendly + "</wsdp:FriendlyName><wsdp:SerialNumber>1</wsdp:SerialNumber>"
         "</wsdp:ThisDevice></wsx:MetadataSection>"
         "<wsx:MetadataSection Dialect=\"http://schemas.xmlsoap.org/ws/2006/02/devprof/ThisModel\"><wsdp:ThisModel>"
         "<wsdp:Manufacturer>" + maker + "</wsdp:Manufacturer><wsdp:ModelName>" + model +
         "</wsdp:ModelName></wsdp:ThisModel></wsx:MetadataSection>"
         "<wsx:MetadataSection Dialect=\"http://schemas.xmlsoap.org/ws/2006/02/devprof/Relationship\">"
         "<wsdp:Relationship><wsdp:Host><wsdp:Types>pub:Computer</wsdp:Types>" + computer +
         "</wsdp:Host></wsdp:Relationship></wsx:MetadataSection></wsx:Metadata></soap:Body></soap:Envelope>";
}

std::string computerElement(const std::string& text) { return "<pub:Computer>" + text + "</pub:Computer>"; }

}  // namespace

TEST(WsdMetadata, NameMakerAndModel) {
  struct Case {
    const char* what;
    std::string xml;
    std::string name, maker, model;
  } cases[] = {
      {"workgroup computer", getResponse("WSD Device SOMENAME", "wsdd", "wsdd", computerElement("SOMENAME/Workgroup:WORKGROUP")),
       "SOMENAME", "wsdd", "wsdd"},
      {"domain computer", getResponse("Stage PC", "Microsoft Corporation", "Windows",
                                      computerElement(" FOH-PLAYBACK /Domain:show.example")),
       "FOH-PLAYBACK", "Microsoft Corporation", "Windows"},
      {"no slash: the whole text", getResponse("x", "", "", computerElement("MEDIA01")), "MEDIA01", "", ""},
      {"no computer: the friendly name", getResponse(" Dante Host ", "Acme", "", ""), "Dante Host", "Acme", ""},
      {"empty computer name: the friendly name", getResponse("Friendly", "", "", computerElement("/Workgroup:W")),
       "Friendly", "", ""},
      {"entities decoded", getResponse("A &amp; B", "M&#252;ller", "", ""), "A & B", "M\xC3\xBCller", ""},
      {"nothing given", getResponse("", "", "", ""), "", "", ""},
      {"no prefixes, default namespace",
       "<Envelope xmlns=\"http://www.w3.org/2003/05/soap-envelope\"><Body><Metadata><ThisDevice>"
       "<FriendlyName>Plain</FriendlyName></ThisDevice></Metadata></Body></Envelope>",
       "Plain", "", ""},
      {"names in the header do not count",
       envelopeStart + "<soap:Header><pub:Computer>WRONG/Workgroup:W</pub:Computer></soap:Header><soap:Body/></soap:Envelope>",
       "", "", ""},
      {"an entity of a DOCTYPE is not expanded",
       "<!DOCTYPE e [<!ENTITY a \"EVIL\">]>" + getResponse("&a;", "", "", ""), "&a;", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<wsdMetadata> m = wsdReadMetadata(c.xml);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->name(), c.name);
    EXPECT_EQ(m->manufacturer, c.maker);
    EXPECT_EQ(m->model, c.model);
  }
}

TEST(WsdMetadata, UnreadableBodies) {
  const std::string good = getResponse("F", "M", "N", computerElement("PC/Workgroup:W"));
  const std::pair<const char*, std::string> cases[] = {
      {"empty", ""},
      {"cut short", good.substr(0, good.size() / 2)},
      {"not XML", "HTTP error page"},
      {"HTML", "<html><body><pub:Computer>PC/x</pub:Computer></body></html>"},
      {"an envelope without a body", envelopeStart + "<soap:Header/></soap:Envelope>"},
      {"mismatched tags", envelopeStart + "<soap:Body><a></b></soap:Body></soap:Envelope>"},
      {"deep nesting, unclosed", envelopeStart + "<soap:Body>" + std::string(200000, '<') },
  };
  for (const auto& [what, xml] : cases) EXPECT_FALSE(wsdReadMetadata(xml)) << what;
  std::string deep = envelopeStart + "<soap:Body>";
  for (int i = 0; i < 100000; ++i) deep += "<a>";
  deep += "<pub:Computer>DEEP/W</pub:Computer>";
  for (int i = 0; i < 100000; ++i) deep += "</a>";
  deep += "</soap:Body></soap:Envelope>";
  const std::optional<wsdMetadata> m = wsdReadMetadata(deep);  // no recursion: no stack overflow
  ASSERT_TRUE(m);
  EXPECT_EQ(m->name(), "DEEP");
}

TEST(WsdMetadata, ApplyAtWsDiscoveryRank) {
  const wsdMetadata m{"PLAYBACK-1/Workgroup:SHOW", "Friendly", "Maker", "Model"};
  Device d;
  applyWsdMetadata(d, m);
  EXPECT_EQ(d.Name, "PLAYBACK-1");
  EXPECT_EQ(d.nameRank, 3);
  EXPECT_EQ(d.Maker, "Maker");
  EXPECT_EQ(d.Model, "Model");
  EXPECT_TRUE(d.Kinds.empty());

  Device named;
  named.SetName("From a higher rank", 4);
  named.SetMaker("First");
  applyWsdMetadata(named, m);
  EXPECT_EQ(named.Name, "From a higher rank");
  EXPECT_EQ(named.Maker, "First");  // maker and model: the first value stands
  EXPECT_EQ(named.Model, "Model");

  Device lower;
  lower.SetName("A page title", 1);
  applyWsdMetadata(lower, m);
  EXPECT_EQ(lower.Name, "PLAYBACK-1");
}

TEST(WsdMetadata, ResolveMatchReading) {
  const std::string head = envelopeStart + "<soap:Body><wsd:ResolveMatches><wsd:ResolveMatch>";
  const std::string tail = "</wsd:ResolveMatch></wsd:ResolveMatches></soap:Body></soap:Envelope>";
  const std::string epr = "<wsa:EndpointReference><wsa:Address> urn:uuid:1 </wsa:Address></wsa:EndpointReference>";
  struct Case {
    const char* what;
    std::string xml;
    std::optional<std::vector<std::string>> xaddrs;  // nothing: no match read
  } cases[] = {
      {"two addresses", head + epr + "<wsd:XAddrs>\n http://198.18.1.40:5357/a  https://198.18.1.40:5358/a\n</wsd:XAddrs>" + tail,
       std::vector<std::string>{"http://198.18.1.40:5357/a", "https://198.18.1.40:5358/a"}},
      {"no XAddrs", head + epr + tail, std::vector<std::string>{}},
      {"no endpoint", head + "<wsd:XAddrs>http://198.18.1.40/</wsd:XAddrs>" + tail, std::nullopt},
      {"unusable endpoint", head + "<wsa:EndpointReference><wsa:Address>a\x01" "b</wsa:Address></wsa:EndpointReference>" + tail,
       std::nullopt},
      {"a ProbeMatch is no ResolveMatch",
       envelopeStart + "<soap:Body><wsd:ProbeMatches><wsd:ProbeMatch>" + epr + "</wsd:ProbeMatch></wsd:ProbeMatches></soap:Body></soap:Envelope>",
       std::nullopt},
      {"not well-formed", head + epr, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<wsdResolveMatch> m = wsdReadResolveMatch(c.xml);
    ASSERT_EQ(m.has_value(), c.xaddrs.has_value());
    if (!m) continue;
    EXPECT_EQ(m->endpoint, "urn:uuid:1");
    EXPECT_EQ(m->xaddrs, *c.xaddrs);
  }
}

TEST(WsdMetadata, FetchOnlyFromTheDevicesOwnHttpAddress) {
  const IPv4 dev{198, 18, 1, 40};
  struct Case {
    std::vector<std::string> xaddrs;
    std::optional<std::string> want;
  } cases[] = {
      {{"http://198.18.1.40:5357/a"}, "http://198.18.1.40:5357/a"},
      {{"https://198.18.1.40:5358/a", "urn:x", "HTTP://198.18.1.40/b"}, "HTTP://198.18.1.40/b"},
      {{"http://198.18.1.41:5357/a"}, std::nullopt},
      {{"http://pc.local:5357/a", "http://[fd00::40]:5357/a"}, std::nullopt},
      {{"ftp://198.18.1.40/a", "https://198.18.1.40/a"}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(wsdMetadataAddress(c.xaddrs, dev), c.want) << ::testing::PrintToString(c.xaddrs);
}

TEST(WsdMetadata, ResolveAndGetMessages) {
  const std::string id = "55555555-5555-4555-8555-555555555555";
  EXPECT_EQ(wsdResolveMessage(id, "urn:uuid:e5e61fb5-d685-5b50-9ba7-acb6e6962ef3"),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><e:Envelope xmlns:e=\"http://www.w3.org/2003/05/soap-envelope\" "
            "xmlns:w=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\" "
            "xmlns:d=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\"><e:Header>"
            "<w:MessageID>uuid:55555555-5555-4555-8555-555555555555</w:MessageID>"
            "<w:To e:mustUnderstand=\"true\">urn:schemas-xmlsoap-org:ws:2005:04:discovery</w:To>"
            "<w:Action e:mustUnderstand=\"true\">http://schemas.xmlsoap.org/ws/2005/04/discovery/Resolve</w:Action>"
            "</e:Header><e:Body><d:Resolve><w:EndpointReference>"
            "<w:Address>urn:uuid:e5e61fb5-d685-5b50-9ba7-acb6e6962ef3</w:Address>"
            "</w:EndpointReference></d:Resolve></e:Body></e:Envelope>");
  EXPECT_EQ(wsdGetMessage(id, "urn:uuid:1"),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><e:Envelope xmlns:e=\"http://www.w3.org/2003/05/soap-envelope\" "
            "xmlns:w=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\"><e:Header>"
            "<w:MessageID>uuid:55555555-5555-4555-8555-555555555555</w:MessageID>"
            "<w:To e:mustUnderstand=\"true\">urn:uuid:1</w:To>"
            "<w:Action e:mustUnderstand=\"true\">http://schemas.xmlsoap.org/ws/2004/09/transfer/Get</w:Action>"
            "<w:ReplyTo><w:Address>http://schemas.xmlsoap.org/ws/2004/08/addressing/role/anonymous</w:Address>"
            "</w:ReplyTo></e:Header><e:Body/></e:Envelope>");

  // An endpoint with markup characters stays text: it reads back unchanged.
  const std::string odd = "urn:x:<b>&amp;\"'</b>";
  ASSERT_TRUE(endpointUsable(odd));
  for (const std::string& msg : {wsdResolveMessage(id, odd), wsdGetMessage(id, odd)}) {
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(msg.c_str()));
    const char* path = msg.find("Resolve<") != std::string::npos ? "e:Envelope/e:Body/d:Resolve/w:EndpointReference/w:Address"
                                                                   : "e:Envelope/e:Header/w:To";
    EXPECT_EQ(std::string(doc.first_element_by_path(path).child_value()), odd);
  }
}
