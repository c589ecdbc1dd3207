// Any body offered as a computer's WS-Discovery metadata, and any pair of
// datagrams (split at the first NUL byte) offered as a ProbeMatch and then a
// ResolveMatch: never a crash; nothing read is longer than the input; the
// metadata gives at most a name at rank 3, a maker and a model; an endpoint
// to resolve is usable and its Resolve well-formed; a fetch goes only to an
// http address on the answering device's own address, at most one.
#include <cstddef>
#include <cstdint>
#include <pugixml.hpp>
#include <string>

#include "base/text.h"
#include "discovery/wsd.h"
#include "net/url.h"

namespace {

const IPv4 sender{198, 18, 1, 40};

void checkMetadata(std::string_view body) {
  const std::optional<wsdMetadata> m = wsdReadMetadata(body);
  if (!m) return;
  if (m->name().size() > body.size() || m->manufacturer.size() > body.size() || m->model.size() > body.size())
    __builtin_trap();
  Device d;
  applyWsdMetadata(d, *m);
  if (!d.Kinds.empty() || !d.Via.empty() || !d.Services.empty() || (d.nameRank != 0 && d.nameRank != 3))
    __builtin_trap();
}

void checkFetchAddress(const std::string& url) {
  const std::optional<urlParts> p = parseURL(url);
  if (!p || lowerASCII(p->scheme) != "http" || parseIPv4(p->host) != sender) __builtin_trap();
}

void checkFlow(std::string_view probeMatch, std::string_view resolveMatch) {
  Store store;
  wsdReplies replies(store);
  replies.take(probeMatch, sender);
  const std::vector<std::string> resolves = replies.takeResolves();
  if (resolves.size() > 1) __builtin_trap();
  for (const auto& e : resolves) {
    if (!endpointUsable(e)) __builtin_trap();
    pugi::xml_document doc;
    if (!doc.load_string(wsdResolveMessage("1", e).c_str())) __builtin_trap();
  }
  replies.take(resolveMatch, sender);
  replies.take(resolveMatch, sender);
  const std::vector<wsdFetch> fetches = replies.takeFetches();
  if (fetches.size() > 1 || (!fetches.empty() && resolves.empty())) __builtin_trap();
  for (const auto& f : fetches) {
    if (f.address != sender) __builtin_trap();
    checkFetchAddress(f.url);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  checkMetadata(input);
  if (const std::optional<wsdResolveMatch> r = wsdReadResolveMatch(input); r && !endpointUsable(r->endpoint))
    __builtin_trap();
  const size_t nul = input.find('\0');
  if (nul != std::string_view::npos) checkFlow(input.substr(0, nul), input.substr(nul + 1));
  return 0;
}
