// SSDP answers and UPnP descriptions: parsing and the changes they make.
#include "discovery/ssdp.h"

#include <pugixml.hpp>

#include "discovery/dnswire.h"
#include "discovery/xmlnames.h"
#include "net/httpclient.h"
#include "net/url.h"
#include "platform/lowercase.h"

const std::string ssdpSearchAll =
    "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: 2\r\nST: ssdp:all\r\n\r\n";
const std::string ssdpSearchRoot =
    "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: 2\r\nST: "
    "upnp:rootdevice\r\n\r\n";

namespace {

std::string trimBlanks(std::string_view s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string_view::npos) return "";
  size_t e = s.find_last_not_of(" \t");
  return std::string(s.substr(b, e - b + 1));
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Header field names are tokens (RFC 9110 section 5.6.2).
bool isTokenChar(char c) {
  if (isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool statusLine(std::string_view line) {
  // HTTP/1.<digits> SP <3 digits> [SP reason]
  if (line.substr(0, 7) != "HTTP/1.") return false;
  size_t i = 7;
  if (i >= line.size() || !isDigit(line[i])) return false;
  while (i < line.size() && isDigit(line[i])) ++i;
  if (i >= line.size() || line[i] != ' ') return false;
  ++i;
  if (line.size() - i < 3 || !isDigit(line[i]) || !isDigit(line[i + 1]) || !isDigit(line[i + 2])) return false;
  i += 3;
  return i == line.size() || line[i] == ' ';
}

// The description's presentation page resolved against its URLBase, else the
// description's own address; nothing unless that gives an http(s) address.
std::optional<std::string> presentationLink(const upnpDesc& desc, const std::string& descURL) {
  if (desc.presentationURL.empty()) return std::nullopt;
  const std::optional<urlParts> ref = parseURL(desc.presentationURL);
  if (!ref) return std::nullopt;
  std::string base = descURL;
  if (!desc.URLBase.empty() && parseURL(desc.URLBase)) base = desc.URLBase;
  // A reference with a scheme of its own does not depend on the base (which
  // may even be relative): it resolves to itself.
  if (!ref->scheme.empty()) base = desc.presentationURL;
  std::optional<std::string> link = resolveURL(base, desc.presentationURL);
  if (!link || link->empty()) return std::nullopt;
  const std::optional<urlParts> p = parseURL(*link);
  if (!p || !isWebScheme(p->scheme)) return std::nullopt;
  return link;
}

}  // namespace

std::optional<ssdpHeaders> parseSSDPAnswer(std::string_view dg) {
  ssdpHeaders out;
  size_t pos = 0;
  bool first = true;
  std::string lastName;
  while (pos < dg.size()) {
    size_t nl = dg.find('\n', pos);
    std::string_view line = dg.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? dg.size() : nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (first) {
      if (!statusLine(line)) return std::nullopt;
      first = false;
      continue;
    }
    if (line.empty()) return out;  // end of the head
    if (line[0] == ' ' || line[0] == '\t') {  // continuation of the previous field
      if (lastName.empty()) return std::nullopt;
      auto it = out.find(lastName);
      std::string more = trimBlanks(line);
      if (it != out.end() && !more.empty()) it->second += (it->second.empty() ? "" : " ") + more;
      continue;
    }
    size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    for (size_t i = 0; i < colon; ++i)
      if (!isTokenChar(line[i])) return std::nullopt;
    lastName = lowerText(line.substr(0, colon));
    out.emplace(lastName, trimBlanks(line.substr(colon + 1)));  // the first of several stays
  }
  // A head whose closing empty line was cut off still counts.
  if (first) return std::nullopt;
  return out;
}

void applySSDPAnswer(Device& d, const ssdpHeaders& h) {
  auto get = [&h](const char* k) {
    auto it = h.find(k);
    return it == h.end() ? std::string() : it->second;
  };
  d.AddVia("UPnP");
  std::string st = get("st");
  auto txt = std::make_shared<TxtMap>();
  (*txt)["server"] = get("server");
  d.AddService(Service{"upnp", st.empty() ? "UPnP device" : st, 0, std::move(txt)});
}

std::optional<upnpDesc> decodeUpnpDesc(std::string_view xml) {
  pugi::xml_document doc;
  // No DTD processing, so entity definitions are never expanded.
  pugi::xml_parse_result r = doc.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_auto);
  if (!r) return std::nullopt;
  pugi::xml_node root = doc.document_element();
  if (!root) return std::nullopt;
  upnpDesc out;
  out.URLBase = charData(childByLocalName(root, "URLBase"));
  pugi::xml_node dev = childByLocalName(root, "device");
  if (dev) {
    out.deviceType = charData(childByLocalName(dev, "deviceType"));
    out.friendlyName = charData(childByLocalName(dev, "friendlyName"));
    out.manufacturer = charData(childByLocalName(dev, "manufacturer"));
    out.modelName = charData(childByLocalName(dev, "modelName"));
    out.modelNumber = charData(childByLocalName(dev, "modelNumber"));
    out.presentationURL = charData(childByLocalName(dev, "presentationURL"));
  }
  return out;
}

void applyUpnpDesc(Device& d, const upnpDesc& desc, const std::string& descURL) {
  d.SetName(desc.friendlyName, 4);
  d.SetMaker(desc.manufacturer);
  d.SetModel(desc.modelName + " " + desc.modelNumber);  // SetModel trims the ends

  const std::string t = lowerText(desc.deviceType);
  auto has = [&t](const char* s) { return t.find(s) != std::string::npos; };
  if (has("mediarenderer") || has("mediaserver") || has("dial"))
    d.AddKind("Media");
  else if (has("internetgateway") || has("wlanaccesspoint"))
    d.AddKind("Network");
  else if (has("printer"))
    d.AddKind("Printer");
  else if (has("camera") || has("video"))
    d.AddKind("Camera");

  if (auto link = presentationLink(desc, descURL)) d.AddLink("Web page", *link);
}

std::map<std::string, std::string> chooseDescriptions(const ssdpLocations& locations) {
  std::map<std::string, std::string> chosen;
  for (const auto& [url, addr] : locations) {
    std::string key = ipText(addr);
    auto it = chosen.find(key);
    if (it == chosen.end())
      chosen.emplace(key, url);
    else if (url.find("rootDesc") != std::string::npos)
      it->second = url;
  }
  return chosen;
}

bool descriptionFetchable(const std::string& url, const std::string& address) {
  const std::optional<urlParts> p = parseURL(url);
  if (!p || !isWebScheme(p->scheme)) return false;
  auto host = parseIPv4(p->host);
  return host && host == parseIPv4(address);
}
