#pragma once
// One IPv4 address as a value: four bytes in network order. Arrays compare
// byte by byte, so == and < are the address order. Stateless; any thread.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

using IPv4 = std::array<uint8_t, 4>;

// Dotted-quad text ("198.18.0.1"), or an IPv4-mapped IPv6 address
// ("::ffff:198.18.0.1"); nothing for anything else.
std::optional<IPv4> parseIPv4(std::string_view text);
// Four bytes as they stand, or the last four of an IPv4-mapped IPv6 address
// (16 bytes, ::ffff:0:0/96); nothing for other lengths and other IPv6 addresses.
std::optional<IPv4> ipv4FromBytes(std::span<const uint8_t> bytes);
// "198.18.0.1".
std::string ipText(const IPv4& a);
// The address as a number, first byte highest, and back.
inline uint32_t ipValue(const IPv4& a) {
  return uint32_t(a[0]) << 24 | uint32_t(a[1]) << 16 | uint32_t(a[2]) << 8 | a[3];
}
inline IPv4 ipFromValue(uint32_t v) {
  return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}
// Address order for texts: two addresses by their bytes; anything else (and
// an address against anything else) by the bytes of the text.
bool ipLess(std::string_view a, std::string_view b);
