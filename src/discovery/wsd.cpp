// WS-Discovery Probe messages and the reading of ProbeMatch replies.
#include "discovery/wsd.h"

#include <re2/re2.h>

#include "base/text.h"
#include "net/url.h"

namespace {

// The XML declaration and the envelope's start tag up to its closing ">".
const std::string probeEnvelope =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
    "<e:Envelope xmlns:e=\"http://www.w3.org/2003/05/soap-envelope\""
    " xmlns:w=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\""
    " xmlns:d=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\""
    " xmlns:dn=\"http://www.onvif.org/ver10/network/wsdl\""
    " xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\"";
const std::string devprofNamespace = " xmlns:wsdp=\"http://schemas.xmlsoap.org/ws/2006/02/devprof\"";
const std::string probeHeader = "><e:Header><w:MessageID>uuid:";
const std::string probeMiddle =
    "</w:MessageID>"
    "<w:To e:mustUnderstand=\"true\">urn:schemas-xmlsoap-org:ws:2005:04:discovery</w:To>"
    "<w:Action e:mustUnderstand=\"true\">http://schemas.xmlsoap.org/ws/2005/04/discovery/Probe</w:Action>"
    "</e:Header><e:Body><d:Probe>";
const std::string probeTail = "</d:Probe></e:Body></e:Envelope>";

const std::string scopeMarker = "onvif.org/";

const RE2::Options& latin1() {
  static const RE2::Options opt = [] {
    RE2::Options o;
    o.set_encoding(RE2::Options::EncodingLatin1);  // bytes as they come, valid UTF-8 or not
    o.set_log_errors(false);
    return o;
  }();
  return opt;
}

std::string firstGroup(const RE2& re, std::string_view text) {
  re2::StringPiece m;
  if (!RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), re, &m)) return "";
  return std::string(m.data(), m.size());
}

}  // namespace

std::vector<std::string> wsdProbes(const std::array<std::string, 3>& ids) {
  const char* filters[3] = {"<d:Types>dn:NetworkVideoTransmitter</d:Types>", "<d:Types>tds:Device</d:Types>", ""};
  std::vector<std::string> out;
  for (int i = 0; i < 3; ++i) out.push_back(probeEnvelope + probeHeader + ids[i] + probeMiddle + filters[i] + probeTail);
  return out;
}

std::string wsdDeviceProbe(const std::string& id) {
  return probeEnvelope + devprofNamespace + probeHeader + id + probeMiddle + "<d:Types>wsdp:Device</d:Types>" +
         probeTail;
}

std::string stripTags(const std::string& text) {
  static const RE2 tag("<[^>]+>", latin1());
  std::string s = text;
  RE2::GlobalReplace(&s, tag, " ");
  return trimSpace(s);
}

namespace {

// The ONVIF scopes of a Scopes list: key -> value percent-decoded (the raw
// value when an escape is malformed) with "_" read as a space; the first
// non-empty value of a key stands.
std::map<std::string, std::string> onvifScopes(const std::string& list) {
  std::map<std::string, std::string> scopes;
  for (const auto& item : spaceFields(list)) {
    size_t m = item.find(scopeMarker);
    if (m == std::string::npos) continue;
    std::string rest = item.substr(m + scopeMarker.size());
    size_t slash = rest.find('/');
    if (slash == std::string::npos) continue;
    const std::string key = rest.substr(0, slash), raw = rest.substr(slash + 1);
    std::string value = pathUnescape(raw).value_or(raw);
    for (char& c : value)
      if (c == '_') c = ' ';
    auto it = scopes.find(key);
    if (it == scopes.end())
      scopes.emplace(key, value);
    else if (it->second.empty())
      it->second = value;
  }
  return scopes;
}

// The first XAddr whose host is an IPv4 address, else the sender.
IPv4 deviceAddress(const std::vector<std::string>& xaddrs, const IPv4& sender) {
  for (const auto& a : xaddrs) {
    const std::optional<urlParts> p = parseURL(a);
    if (!p) continue;
    if (std::optional<IPv4> ip = parseIPv4(p->host)) return *ip;
  }
  return sender;
}

// The root page of the first XAddr with a host, when that one is a web
// address (the page offers links to be opened); else "".
std::string webLink(const std::vector<std::string>& xaddrs) {
  for (const auto& a : xaddrs) {
    const std::optional<urlParts> p = parseURL(a);
    if (!p || p->host.empty()) continue;
    return isWebScheme(p->scheme) ? p->scheme + "://" + p->hostPort + "/" : "";
  }
  return "";
}

}  // namespace

std::optional<wsdReply> wsdRead(std::string_view text, const IPv4& sender) {
  static const RE2 typesRe("(?s)<[^>]*:Types[^>]*>(.*?)</[^>]*:Types>", latin1());
  static const RE2 scopesRe("(?s)<[^>]*Scopes[^>]*>(.*?)</[^>]*Scopes>", latin1());
  static const RE2 xaddrsRe("(?s)<[^>]*XAddrs[^>]*>(.*?)</[^>]*XAddrs>", latin1());

  if (text.find("ProbeMatch") == std::string_view::npos) return std::nullopt;
  wsdReply r;
  r.types = firstGroup(typesRe, text);
  r.camera = text.find("onvif") != std::string_view::npos || r.types.find("NetworkVideoTransmitter") != std::string::npos;
  r.scopes = onvifScopes(firstGroup(scopesRe, text));
  r.xaddrs = spaceFields(firstGroup(xaddrsRe, text));
  r.address = deviceAddress(r.xaddrs, sender);
  r.link = webLink(r.xaddrs);
  if (r.xaddrs.empty()) r.endpoint = wsdProbeMatchEndpoint(text);
  return r;
}

void applyWsdReply(Device& d, const wsdReply& r) {
  auto scope = [&r](const char* k) {
    auto it = r.scopes.find(k);
    return it == r.scopes.end() ? std::string() : it->second;
  };
  d.AddVia("ONVIF");
  if (r.camera) {
    d.AddKind("Camera");
    d.AddService(Service{"onvif", "ONVIF device service", 0, nullptr});
  } else {
    d.AddService(Service{"ws-discovery", stripTags(r.types), 0, nullptr});
  }
  d.SetName(scope("name"), 3);
  d.SetMaker(scope("mfr"));
  d.SetModel(scope("hardware"));
  if (!r.link.empty()) d.AddLink("Web page", r.link);
}

void wsdReplies::take(std::string_view reply, const IPv4& sender) {
  if (reply.find("ResolveMatch") != std::string_view::npos) takeResolveMatch(reply, sender);
  const std::optional<wsdReply> r = wsdRead(reply, sender);
  if (!r) return;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!kinds_.admit(sender, {r->address, r->camera ? std::string() : r->types})) return;
    if (r->endpoint) noteEndpoint(*r->endpoint, sender);
  }
  store_.Update(r->address, [&r](Device& d) { applyWsdReply(d, *r); });
}

void wsdReplies::noteEndpoint(const std::string& endpoint, const IPv4& sender) {
  if (named_.count({endpoint, sender}) || named_.size() >= maxResolves || !resolvesBy_.take(sender)) return;
  named_.emplace(endpoint, sender);
  if (resolving_.insert(endpoint).second) toResolve_.push_back(endpoint);
}

void wsdReplies::takeResolveMatch(std::string_view reply, const IPv4& sender) {
  const std::optional<wsdResolveMatch> m = wsdReadResolveMatch(reply);
  if (!m) return;
  std::lock_guard<std::mutex> lock(mu_);
  if (!named_.count({m->endpoint, sender}) || fetched_.count(sender)) return;
  const std::optional<std::string> url = wsdMetadataAddress(m->xaddrs, sender);
  if (!url) return;
  fetched_.insert(sender);
  toFetch_.push_back({sender, *url, m->endpoint});
}

std::vector<std::string> wsdReplies::takeResolves() {
  std::lock_guard<std::mutex> lock(mu_);
  return std::exchange(toResolve_, {});
}

std::vector<wsdFetch> wsdReplies::takeFetches() {
  std::lock_guard<std::mutex> lock(mu_);
  return std::exchange(toFetch_, {});
}
