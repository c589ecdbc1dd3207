#pragma once
// DNS packets built byte by byte for tests of the DNS reader and the mDNS cache.
#include <cstdint>
#include <string>
#include <vector>

#include "base/ipv4.h"

using Bytes = std::vector<uint8_t>;
inline const IPv4 sender{198, 18, 1, 10};

// Builds DNS messages by hand, so tests control every byte.
struct Pkt {
  Bytes b;
  Pkt(uint16_t qd, uint16_t an, uint16_t ns = 0, uint16_t ar = 0) {
    u16(0), u16(0x8400), u16(qd), u16(an), u16(ns), u16(ar);
  }
  Pkt& u16(uint16_t v) {
    b.push_back(v >> 8), b.push_back(v & 0xFF);
    return *this;
  }
  Pkt& raw(const Bytes& x) {
    b.insert(b.end(), x.begin(), x.end());
    return *this;
  }
  // Labels, then either the root or a pointer to `ptr`.
  Pkt& name(const std::vector<std::string>& labels, int ptr = -1) {
    for (const auto& l : labels) {
      b.push_back(static_cast<uint8_t>(l.size()));
      b.insert(b.end(), l.begin(), l.end());
    }
    if (ptr < 0)
      b.push_back(0);
    else
      b.push_back(0xC0 | ptr >> 8), b.push_back(ptr & 0xFF);
    return *this;
  }
  // Record header after its owner name; rdata follows.
  Pkt& rr(uint16_t type, const Bytes& rdata) {
    u16(type).u16(0x8001).u16(0).u16(120).u16(static_cast<uint16_t>(rdata.size()));
    return raw(rdata);
  }
  size_t size() const { return b.size(); }
  std::string_view view() const { return {reinterpret_cast<const char*>(b.data()), b.size()}; }
};

inline Bytes nameBytes(const std::vector<std::string>& labels, int ptr = -1) {
  Pkt p(0, 0);
  p.b.clear();
  p.name(labels, ptr);
  return p.b;
}

inline Bytes txtBytes(const std::vector<std::string>& strings) {
  Bytes out;
  for (const auto& s : strings) {
    out.push_back(static_cast<uint8_t>(s.size()));
    out.insert(out.end(), s.begin(), s.end());
  }
  return out;
}

inline Bytes srvBytes(uint16_t port, const Bytes& target) {
  Bytes out{0, 0, 0, 0, static_cast<uint8_t>(port >> 8), static_cast<uint8_t>(port & 0xFF)};
  out.insert(out.end(), target.begin(), target.end());
  return out;
}

