// ARP table text of any shape: never crashes, and every entry it keeps is a
// dotted address with a canonical, non-dropped hardware address.
#include <cstddef>
#include <cstdint>
#include <string>

#include "sweep/arp.h"

static bool canonical(const std::string& mac) {
  if (mac.size() != 17) return false;
  for (size_t i = 0; i < mac.size(); ++i) {
    char c = mac[i];
    if (i % 3 == 2) {
      if (c != ':') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return mac != "ff:ff:ff:ff:ff:ff" && mac != "00:00:00:00:00:00" && mac.rfind("01:00:5e", 0) != 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  for (const auto& [addr, mac] : parseARP(text)) {
    if (addr.size() < 7 || addr.size() > 15 || !canonical(mac)) __builtin_trap();
  }
  return 0;
}
