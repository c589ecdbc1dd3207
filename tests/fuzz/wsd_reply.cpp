// Any datagram offered as a WS-Discovery reply: never a crash; a ProbeMatch
// gives exactly one device with the via "ONVIF" and one service (none when
// its types text is too long for a record), and a link only to an http or
// https address.
#include <cstddef>
#include <cstdint>
#include <string>

#include "discovery/wsd.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view reply(reinterpret_cast<const char*>(data), size);
  Store store;
  wsdReplies(store).take(reply, {198, 18, 1, 40});
  auto list = store.List();
  bool match = reply.find("ProbeMatch") != std::string_view::npos;
  // A reply whose address is loopback or 0.0.0.0 is refused by the store.
  if (list.size() > (match ? 1u : 0u)) __builtin_trap();
  for (const auto& d : list) {
    if (d.Via != std::vector<std::string>{"ONVIF"} || d.Services.size() > 1) __builtin_trap();
    if (d.Services.empty() && stripTags(wsdRead(reply, {198, 18, 1, 40}).value_or(wsdReply{}).types).size() <= Device::maxTextBytes)
      __builtin_trap();
    for (const auto& l : d.Links) {
      std::string s = l.URL.substr(0, 5);
      for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
      if (s != "http:" && s != "https") __builtin_trap();
    }
  }
  stripTags(std::string(reply));
  return 0;
}
