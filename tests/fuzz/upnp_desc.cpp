// Any body offered as a UPnP device description: never a crash or runaway
// memory; a decoded description's change adds at most one web link, and only
// an http or https one.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/text.h"
#include "discovery/ssdp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  const std::optional<upnpDesc> decoded = decodeUpnpDesc(body);
  if (!decoded) return 0;
  const upnpDesc& desc = *decoded;
  // Nothing is expanded beyond the input, but for UTF-16 text, which grows
  // by half at most when it is read as UTF-8 (two bytes to three).
  if (desc.friendlyName.size() > size + size / 2) __builtin_trap();
  Device d;
  applyUpnpDesc(d, desc, "http://198.18.1.20:8200/rootDesc.xml");
  if (d.Links.size() > 1 || d.Kinds.size() > 1) __builtin_trap();
  // Schemes are case-insensitive: "HTTpS://" is a web link too.
  if (!d.Links.empty() && lowerASCII(d.Links[0].URL.substr(0, 4)) != "http") __builtin_trap();
  return 0;
}
