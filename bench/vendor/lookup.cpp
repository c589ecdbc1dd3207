// Hardware-address vendor lookup: the program's sorted tables with binary
// search (vendorOf) beside std::unordered_map holding the same blocks, on the
// same addresses, with the memory each takes. Single-threaded.
//
//   lookup [COUNT]
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/text.h"
#include "devices/vendor.h"
#include "devices/vendor_table.h"

namespace {

// Heap bytes the maps take, as malloc hands them out (usable size plus its
// 8-byte chunk header).
size_t heapBytes = 0;

template <class T>
struct Counting {
  using value_type = T;
  Counting() = default;
  template <class U>
  Counting(const Counting<U>&) {}
  T* allocate(size_t n) {
    void* p = std::malloc(n * sizeof(T));
    if (!p) std::abort();
    heapBytes += malloc_usable_size(p) + 8;
    return static_cast<T*>(p);
  }
  void deallocate(T* p, size_t) {
    heapBytes -= malloc_usable_size(p) + 8;
    std::free(p);
  }
  template <class U>
  bool operator==(const Counting<U>&) const { return true; }
};

using Map = std::unordered_map<uint64_t, std::string_view, std::hash<uint64_t>, std::equal_to<uint64_t>,
                               Counting<std::pair<const uint64_t, std::string_view>>>;

struct Maps {
  Map small, medium, large;
};

void fill(Map& m, const vendor_table::Entry* e, size_t n) {
  m.reserve(n);
  for (size_t i = 0; i < n; ++i) m.emplace(e[i].prefix, vendor_table::names + e[i].name);
}

// The same reading of "aa:bb:cc:dd:ee:ff" as vendorOf's.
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

std::string_view mapVendorOf(const Maps& maps, std::string_view mac) {
  std::optional<uint64_t> v = macValue(mac);
  if (!v || (*v >> 40 & 0x02)) return {};
  for (auto [m, shift] : {std::pair{&maps.small, 12}, {&maps.medium, 20}, {&maps.large, 24}})
    if (auto it = m->find(*v >> shift); it != m->end()) return it->second;
  return {};
}

std::string macText(uint64_t v) {
  char buf[18];
  std::snprintf(buf, sizeof buf, "%02x:%02x:%02x:%02x:%02x:%02x", unsigned(v >> 40 & 255), unsigned(v >> 32 & 255),
                unsigned(v >> 24 & 255), unsigned(v >> 16 & 255), unsigned(v >> 8 & 255), unsigned(v & 255));
  return buf;
}

// Addresses inside registered blocks (each of the three registries in
// proportion to its size), with random low bits.
std::vector<std::string> registeredMacs(size_t n, std::mt19937_64& rng) {
  using namespace vendor_table;
  struct Reg {
    const Entry* e;
    size_t count;
    int shift;
  } regs[] = {{small, smallCount, 12}, {medium, mediumCount, 20}, {large, largeCount, 24}};
  size_t total = smallCount + mediumCount + largeCount;
  std::vector<std::string> out;
  while (out.size() < n) {
    size_t k = rng() % total;
    const Reg* r = regs;
    while (k >= r->count) k -= r++->count;
    uint64_t low = rng() & ((uint64_t(1) << r->shift) - 1);
    out.push_back(macText(r->e[k].prefix << r->shift | low));
  }
  return out;
}

std::vector<std::string> randomMacs(size_t n, std::mt19937_64& rng) {
  std::vector<std::string> out;
  while (out.size() < n) out.push_back(macText(rng() & 0xffffffffffff));
  return out;
}

// ns per lookup over `macs`, and how many found a vendor.
template <class F>
std::pair<double, size_t> timed(const std::vector<std::string>& macs, F lookup) {
  size_t found = 0;
  auto t0 = std::chrono::steady_clock::now();
  for (const std::string& m : macs) {
    found += !lookup(m).empty();
  }
  double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
  return {ns / double(macs.size()), found};
}

size_t poolBytes() {
  using namespace vendor_table;
  size_t end = 0;
  using Reg = std::pair<const Entry*, size_t>;
  for (auto [e, n] : {Reg{small, smallCount}, Reg{medium, mediumCount}, Reg{large, largeCount}})
    for (size_t i = 0; i < n; ++i) end = std::max(end, e[i].name + std::strlen(names + e[i].name) + 1);
  return end;
}

}  // namespace

int main(int argc, char** argv) {
  size_t n = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000000;
  using namespace vendor_table;
  Maps maps;
  fill(maps.small, small, smallCount);
  fill(maps.medium, medium, mediumCount);
  fill(maps.large, large, largeCount);

  size_t entries = smallCount + mediumCount + largeCount;
  size_t pool = poolBytes();
  std::printf("%zu blocks (MA-L %zu, MA-M %zu, MA-S %zu), %zu addresses per set\n", entries, largeCount, mediumCount,
              smallCount, n);
  std::printf("memory: sorted tables %zu KiB (entries %zu KiB + names %zu KiB); "
              "hash maps %zu KiB on the heap + the same names\n",
              (entries * sizeof(Entry) + pool) / 1024, entries * sizeof(Entry) / 1024, pool / 1024, heapBytes / 1024);

  std::mt19937_64 rng(20251025);
  struct Set {
    const char* what;
    std::vector<std::string> macs;
  } sets[] = {{"registered", registeredMacs(n, rng)}, {"random", randomMacs(n, rng)}};
  for (const Set& s : sets)
    for (const std::string& m : s.macs)
      if (vendorOf(m) != mapVendorOf(maps, m)) {
        std::fprintf(stderr, "the two disagree on %s\n", m.c_str());
        return 1;
      }
  std::printf("%-11s %14s %14s %10s\n", "addresses", "sorted ns/op", "hashmap ns/op", "found");
  for (const Set& s : sets) {
    for (int warm = 0; warm < 2; ++warm) {  // the second round is reported
      auto [tableNs, found] = timed(s.macs, vendorOf);
      auto [mapNs, _] = timed(s.macs, [&](std::string_view m) { return mapVendorOf(maps, m); });
      if (warm) std::printf("%-11s %14.1f %14.1f %10zu\n", s.what, tableNs, mapNs, found);
    }
  }
  return 0;
}
