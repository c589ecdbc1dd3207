#include "devices/vendor.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "base/text.h"
#include "devices/vendor_table.h"

namespace {

// The 48-bit address of "aa:bb:cc:dd:ee:ff", or nothing.
std::optional<uint64_t> macValue(std::string_view mac) {
  if (mac.size() != 17) return std::nullopt;
  uint64_t v = 0;
  for (size_t i = 0; i < 17; i += 3) {
    int hi = hexValue(mac[i]), lo = hexValue(mac[i + 1]);
    if (hi < 0 || lo < 0 || (i + 2 < 17 && mac[i + 2] != ':')) return std::nullopt;
    v = v << 8 | uint64_t(hi << 4 | lo);
  }
  return v;
}

const char* find(const vendor_table::Entry* table, size_t count, uint64_t prefix) {
  const vendor_table::Entry* end = table + count;
  auto it = std::lower_bound(table, end, prefix, [](const vendor_table::Entry& e, uint64_t p) { return e.prefix < p; });
  return it != end && it->prefix == prefix ? vendor_table::names + it->name : nullptr;
}

}  // namespace

std::string_view vendorOf(std::string_view mac) {
  std::optional<uint64_t> v = macValue(mac);
  if (!v || (*v >> 40 & 0x02)) return {};
  using namespace vendor_table;
  if (const char* n = find(small, smallCount, *v >> 12)) return n;
  if (const char* n = find(medium, mediumCount, *v >> 20)) return n;
  if (const char* n = find(large, largeCount, *v >> 24)) return n;
  return {};
}
