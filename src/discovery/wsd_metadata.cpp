// Resolve and WS-Transfer Get messages, and the reading of ResolveMatch
// messages and device metadata.
#include "discovery/wsd_metadata.h"

#include <pugixml.hpp>

#include "base/text.h"
#include "discovery/xmlnames.h"
#include "net/url.h"

namespace {

const char xmlDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

// Message templates: the message id goes into MessageID, the endpoint into
// the element named with each use.
const char resolveTemplate[] =
    "<e:Envelope xmlns:e=\"http://www.w3.org/2003/05/soap-envelope\""
    " xmlns:w=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\""
    " xmlns:d=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\">"
    "<e:Header><w:MessageID/>"
    "<w:To e:mustUnderstand=\"true\">urn:schemas-xmlsoap-org:ws:2005:04:discovery</w:To>"
    "<w:Action e:mustUnderstand=\"true\">http://schemas.xmlsoap.org/ws/2005/04/discovery/Resolve</w:Action>"
    "</e:Header><e:Body><d:Resolve><w:EndpointReference><w:Address/></w:EndpointReference></d:Resolve>"
    "</e:Body></e:Envelope>";
const char getTemplate[] =
    "<e:Envelope xmlns:e=\"http://www.w3.org/2003/05/soap-envelope\""
    " xmlns:w=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\">"
    "<e:Header><w:MessageID/><w:To e:mustUnderstand=\"true\"/>"
    "<w:Action e:mustUnderstand=\"true\">http://schemas.xmlsoap.org/ws/2004/09/transfer/Get</w:Action>"
    "<w:ReplyTo><w:Address>http://schemas.xmlsoap.org/ws/2004/08/addressing/role/anonymous</w:Address></w:ReplyTo>"
    "</e:Header><e:Body/></e:Envelope>";

struct stringWriter : pugi::xml_writer {
  std::string out;
  void write(const void* data, size_t size) override { out.append(static_cast<const char*>(data), size); }
};

// `tmpl` with its MessageID and the first `target` element given their text;
// pugixml writes the texts escaped.
std::string filled(const char* tmpl, const std::string& messageId, const char* target, const std::string& value) {
  pugi::xml_document doc;
  doc.load_string(tmpl);  // a constant that parses
  descendantByLocalName(doc, "MessageID").text().set(("uuid:" + messageId).c_str());
  descendantByLocalName(doc, target).text().set(value.c_str());
  stringWriter w;
  w.out = xmlDeclaration;
  doc.save(w, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
  return w.out;
}

// The Body of a SOAP envelope; null when the text is not well-formed or not one.
pugi::xml_node soapBody(pugi::xml_document& doc, std::string_view text) {
  if (!doc.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_auto)) return {};
  pugi::xml_node root = doc.document_element();
  if (!root || localName(root.name()) != "Envelope") return {};
  return childByLocalName(root, "Body");
}

// The trimmed EndpointReference address of a match element.
std::string endpointOf(pugi::xml_node match) {
  return trimSpace(charData(childByLocalName(childByLocalName(match, "EndpointReference"), "Address")));
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

std::vector<std::string> spaceFields(std::string_view s) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && isSpace(s[i])) ++i;
    size_t b = i;
    while (i < s.size() && !isSpace(s[i])) ++i;
    if (i > b) out.emplace_back(s.substr(b, i - b));
  }
  return out;
}

bool endpointUsable(std::string_view endpoint) {
  if (endpoint.empty() || endpoint.size() > maxEndpointBytes) return false;
  for (char c : endpoint)
    if (c <= ' ' || c >= 0x7f) return false;
  return true;
}

std::string wsdResolveMessage(const std::string& messageId, const std::string& endpoint) {
  return filled(resolveTemplate, messageId, "Address", endpoint);
}

std::string wsdGetMessage(const std::string& messageId, const std::string& endpoint) {
  return filled(getTemplate, messageId, "To", endpoint);
}

std::optional<std::string> wsdProbeMatchEndpoint(std::string_view text) {
  pugi::xml_document doc;
  pugi::xml_node match = descendantByLocalName(soapBody(doc, text), "ProbeMatch");
  if (!match) return std::nullopt;
  std::string endpoint = endpointOf(match);
  if (!endpointUsable(endpoint)) return std::nullopt;
  return endpoint;
}

std::optional<wsdResolveMatch> wsdReadResolveMatch(std::string_view text) {
  pugi::xml_document doc;
  pugi::xml_node match = descendantByLocalName(soapBody(doc, text), "ResolveMatch");
  if (!match) return std::nullopt;
  wsdResolveMatch m{endpointOf(match), spaceFields(charData(childByLocalName(match, "XAddrs")))};
  if (!endpointUsable(m.endpoint)) return std::nullopt;
  return m;
}

std::optional<std::string> wsdMetadataAddress(const std::vector<std::string>& xaddrs, const IPv4& address) {
  for (const auto& a : xaddrs) {
    const std::optional<urlParts> p = parseURL(a);
    if (p && equalFoldASCII(p->scheme, "http") && parseIPv4(p->host) == address) return a;
  }
  return std::nullopt;
}

std::string wsdMetadata::name() const {
  std::string n = trimSpace(std::string_view(computer).substr(0, computer.find('/')));
  return n.empty() ? trimSpace(friendlyName) : n;
}

std::optional<wsdMetadata> wsdReadMetadata(std::string_view xml) {
  pugi::xml_document doc;
  pugi::xml_node body = soapBody(doc, xml);
  if (!body) return std::nullopt;
  auto text = [&body](const char* name) { return charData(descendantByLocalName(body, name)); };
  return wsdMetadata{text("Computer"), text("FriendlyName"), text("Manufacturer"), text("ModelName")};
}

void applyWsdMetadata(Device& d, const wsdMetadata& m) {
  d.SetName(m.name(), 3);
  d.SetMaker(m.manufacturer);
  d.SetModel(m.model);
}
