#pragma once
// WS-Discovery hosts that answer a ProbeMatch without transport addresses
// (Windows computers with network discovery on): the Resolve that asks for
// their addresses, the reading of the ResolveMatch, and the device metadata
// that a WS-Transfer Get fetches from them (computer name, maker, model).
//
// Elements are matched by their local name, whatever their prefix. XML is
// read with pugixml without DTD processing, so no entity is ever expanded.
//
// Thread rule: plain functions on values; any thread.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/ipv4.h"
#include "devices/store.h"

// An endpoint reference address fit to be resolved and addressed: 1 to
// maxEndpointBytes printable ASCII characters without spaces (a "urn:uuid:"
// name is 45).
constexpr size_t maxEndpointBytes = 256;
bool endpointUsable(std::string_view endpoint);

// The words of a list separated by runs of ASCII white space, in order.
std::vector<std::string> spaceFields(std::string_view s);

// A multicast Resolve for `endpoint`, carrying "uuid:" and `messageId`. The
// endpoint is written escaped; callers pass only usable ones.
std::string wsdResolveMessage(const std::string& messageId, const std::string& endpoint);
// The SOAP 1.2 envelope of a WS-Transfer Get of `endpoint`'s metadata, the
// endpoint as its To.
std::string wsdGetMessage(const std::string& messageId, const std::string& endpoint);

// The endpoint reference address of a ProbeMatch; nothing when the text is
// not a well-formed envelope holding a ProbeMatch with a usable one.
std::optional<std::string> wsdProbeMatchEndpoint(std::string_view text);

// What one ResolveMatch says.
struct wsdResolveMatch {
  std::string endpoint;             // its endpoint reference address, trimmed
  std::vector<std::string> xaddrs;  // its transport addresses, in order
};
// Reads a ResolveMatches message; nothing when the text is not well-formed,
// holds no ResolveMatch, or its endpoint is unusable.
std::optional<wsdResolveMatch> wsdReadResolveMatch(std::string_view text);

// The address to fetch `address`'s metadata from: the first XAddr with the
// http scheme whose host is that very IPv4 address; nothing when none is.
std::optional<std::string> wsdMetadataAddress(const std::vector<std::string>& xaddrs, const IPv4& address);

// The parts of a device's metadata that are used, each the character data
// of the first element of that local name in the message body.
struct wsdMetadata {
  std::string computer;      // pub:Computer, "NAME/Workgroup:GROUP" or "NAME/Domain:DOMAIN"
  std::string friendlyName;  // wsdp:FriendlyName
  std::string manufacturer;  // wsdp:Manufacturer
  std::string model;         // wsdp:ModelName

  // The computer's name (the text before the first "/"), else the friendly name.
  std::string name() const;
};
// Reads a GetResponse; nothing when it is not a well-formed SOAP envelope
// with a body.
std::optional<wsdMetadata> wsdReadMetadata(std::string_view xml);
// The change the metadata makes: the name at WS-Discovery's rank 3, the maker
// and model where the device has none yet.
void applyWsdMetadata(Device& d, const wsdMetadata& m);

// One metadata fetch: the device, where to ask, and for which endpoint.
struct wsdFetch {
  IPv4 address{};
  std::string url;
  std::string endpoint;
};
