// Any datagram taken into the mDNS answer cache: never a crash or a read past
// its end; every name the reader gives is in absolute text form that the
// query writer accepts back and that splits into raw labels escaping to the
// same text; publishing what was taken stays within the cache.
#include <cstddef>
#include <cstdint>
#include <string>

#include "discovery/dnswire.h"
#include "discovery/mdns.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view packet(reinterpret_cast<const char*>(data), size);

  dns::Reader r(packet);
  if (const std::optional<dns::Header> h = r.header()) {
    for (int i = 0; i < h->qdcount; ++i) {
      const std::optional<dns::Question> q = r.question();
      if (!q) break;
      const std::string& name = q->name;
      const uint16_t type = q->type;
      if (name.empty() || name.back() != '.') __builtin_trap();
      const std::optional<std::vector<std::string>> labels = dns::splitName(name);
      if (!labels) __builtin_trap();  // text form reads back
      std::string escaped;  // and the raw labels escape to the same text again
      for (const auto& l : *labels) {
        dns::appendLabel(escaped, l);
        escaped += '.';
      }
      if (name != "." && escaped != name) __builtin_trap();
      if (dns::wireText(name).size() > name.size()) __builtin_trap();  // undoing escapes never lengthens
      if (name != "." && name.size() <= 255 && mdnsQuery({name}, type).size() <= 12) __builtin_trap();
    }
  }

  mdnsFacts cache;
  cache.absorb(packet, {198, 18, 1, 10});
  Store store;
  cache.publish(store);
  if (store.List().size() > cache.from.size() + cache.addr.size()) __builtin_trap();
  return 0;
}
