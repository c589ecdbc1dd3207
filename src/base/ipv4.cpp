#include "base/ipv4.h"

#include <arpa/inet.h>
#include <cstring>

namespace {

constexpr uint8_t mappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

}  // namespace

std::optional<IPv4> parseIPv4(std::string_view text) {
  if (text.size() > 64) return std::nullopt;
  const std::string s(text);
  in_addr a4{};
  if (inet_pton(AF_INET, s.c_str(), &a4) == 1) {
    IPv4 out;
    std::memcpy(out.data(), &a4, 4);
    return out;
  }
  in6_addr a6{};
  if (inet_pton(AF_INET6, s.c_str(), &a6) == 1) return ipv4FromBytes(std::span<const uint8_t>(a6.s6_addr, 16));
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
