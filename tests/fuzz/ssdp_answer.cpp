// Any datagram offered as an SSDP answer: never a crash; a parsed head has
// lower-case field names, and the change it makes gives one "upnp" service
// (none when its ST is too long for a record), with a bounded TXT map.
#include <cstddef>
#include <cstdint>
#include <string>

#include "discovery/ssdp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view dg(reinterpret_cast<const char*>(data), size);
  const std::optional<ssdpHeaders> parsed = parseSSDPAnswer(dg);
  if (!parsed) return 0;
  const ssdpHeaders& h = *parsed;
  for (const auto& [k, v] : h)
    for (char c : k)
      if (c >= 'A' && c <= 'Z') __builtin_trap();
  Device d;
  applySSDPAnswer(d, h);
  applySSDPAnswer(d, h);
  auto st = h.find("st");
  if (st != h.end() && st->second.size() > Device::maxTextBytes) {
    if (!d.Services.empty()) __builtin_trap();
  } else {
    if (d.Services.size() != 1 || d.Services[0].Type != "upnp" || d.Services[0].Name.empty()) __builtin_trap();
    const std::string server = h.count("server") ? h.at("server") : "";
    const size_t keys = server.size() + 6 <= Device::maxTxtBytes ? 1 : 0;  // "server" and its value
    if (d.Services[0].TXT->size() != keys) __builtin_trap();
  }
  auto it = h.find("location");
  if (it != h.end()) descriptionFetchable(it->second, "198.18.1.20");
  return 0;
}
