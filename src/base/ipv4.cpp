#include "base/ipv4.h"

#include <cstring>

#include "base/text.h"

namespace {

constexpr uint8_t mappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

// The text forms the C library's inet_pton takes (glibc's rules exactly).

// Four decimal parts of 0-255 without leading zeros, joined by dots.
bool dottedQuad(std::string_view t, uint8_t* out) {
  uint8_t parts[4] = {};
  int part = 0;
  bool inDigits = false;
  for (char c : t) {
    if (c >= '0' && c <= '9') {
      if (inDigits && parts[part] == 0) return false;  // a leading zero
      const unsigned v = parts[part] * 10u + unsigned(c - '0');
      if (v > 255) return false;
      parts[part] = uint8_t(v);
      inDigits = true;
    } else if (c == '.' && inDigits && part < 3) {
      ++part;
      inDigits = false;
    } else {
      return false;
    }
  }
  if (part != 3 || !inDigits) return false;
  std::memcpy(out, parts, 4);
  return true;
}

// Eight groups of up to four hex digits joined by colons, one run of them
// written "::", the last two as a dotted quad if wanted.
bool ipv6Text(std::string_view t, uint8_t* out) {
  uint8_t b[16] = {};
  size_t at = 0;                 // bytes filled
  std::optional<size_t> gap;     // where "::" stands
  size_t i = 0, token = 0, digits = 0;
  unsigned value = 0;
  if (t.empty()) return false;
  if (t[0] == ':' && (t.size() < 2 || t[1] != ':')) return false;
  if (t[0] == ':') i = 1;
  token = i;
  for (; i < t.size(); ++i) {
    const char c = t[i];
    if (const int h = hexValue(c); h >= 0) {
      if (digits == 4) return false;
      value = value << 4 | unsigned(h);
      ++digits;
    } else if (c == ':') {
      token = i + 1;
      if (digits == 0) {
        if (gap) return false;
        gap = at;
        continue;
      }
      if (i + 1 == t.size() || at + 2 > 16) return false;
      b[at++] = uint8_t(value >> 8);
      b[at++] = uint8_t(value);
      digits = 0;
      value = 0;
    } else if (c == '.' && at + 4 <= 16 && dottedQuad(t.substr(token), b + at)) {
      at += 4;
      digits = 0;
      break;
    } else {
      return false;
    }
  }
  if (digits > 0) {
    if (at + 2 > 16) return false;
    b[at++] = uint8_t(value >> 8);
    b[at++] = uint8_t(value);
  }
  if (gap) {
    if (at == 16) return false;  // "::" would stand for nothing
    const size_t moved = at - *gap;
    std::memmove(b + 16 - moved, b + *gap, moved);
    std::memset(b + *gap, 0, 16 - moved - *gap);
    at = 16;
  }
  if (at != 16) return false;
  std::memcpy(out, b, 16);
  return true;
}

}  // namespace

std::optional<IPv4> parseIPv4(std::string_view text) {
  if (text.size() > 64) return std::nullopt;
  text = text.substr(0, text.find('\0'));  // read as a C string, to its first NUL
  IPv4 out;
  if (dottedQuad(text, out.data())) return out;
  uint8_t a6[16];
  if (ipv6Text(text, a6)) return ipv4FromBytes(std::span<const uint8_t>(a6, 16));
  return std::nullopt;
}

std::optional<IPv4> ipv4FromBytes(std::span<const uint8_t> bytes) {
  IPv4 out;
  if (bytes.size() == 4) {
    std::memcpy(out.data(), bytes.data(), 4);
    return out;
  }
  if (bytes.size() == 16 && std::memcmp(bytes.data(), mappedPrefix, 12) == 0) {
    std::memcpy(out.data(), bytes.data() + 12, 4);
    return out;
  }
  return std::nullopt;
}

std::string ipText(const IPv4& a) {
  return std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." +
         std::to_string(a[3]);
}

bool ipLess(std::string_view a, std::string_view b) {
  auto x = parseIPv4(a), y = parseIPv4(b);
  if (!x || !y) return a < b;
  return *x < *y;
}
