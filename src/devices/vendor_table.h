#pragma once
// The registries of hardware-address blocks, generated at build time from
// Debian's ieee-data (scripts/gen_vendors.py) and compiled in, so the program
// needs no data file at run time. Read through vendorOf (devices/vendor.h).
#include <cstddef>
#include <cstdint>

namespace vendor_table {

struct Entry {
  uint64_t prefix;  // the block's first 24, 28 or 36 bits as a number
  uint32_t name;    // offset of its NUL-terminated organisation name in `names`
};

extern const char names[];
// Each sorted by prefix.
extern const Entry large[];   // MA-L, 24 bits
extern const size_t largeCount;
extern const Entry medium[];  // MA-M, 28 bits
extern const size_t mediumCount;
extern const Entry small[];   // MA-S, 36 bits
extern const size_t smallCount;

}  // namespace vendor_table
