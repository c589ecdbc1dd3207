#include "platform/interfaces.h"

#include <algorithm>
#include <cstring>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netinet/in.h>
#include <sys/socket.h>
#endif

LinkFacts adapterLink(bool wifi, bool ethernet, uint64_t transmitBits, uint64_t receiveBits) {
  LinkFacts link;
  if (wifi) link.medium = LinkMedium::wifi;
  else if (ethernet) link.medium = LinkMedium::wired;
  constexpr uint64_t unknown = ~uint64_t(0);
  uint64_t bits = unknown;
  for (uint64_t way : {transmitBits, receiveBits})
    if (way != 0 && way < bits) bits = way;
  if (bits != unknown && bits / 1000000 < 0xffffffffull) link.speedMbps = static_cast<unsigned>(bits / 1000000);
  return link;
}

IPv4 maskOfPrefix(unsigned length) {
  return ipFromValue(length == 0 ? 0 : ~uint32_t(0) << (32 - std::min(length, 32u)));
}

std::optional<ipv4AndMask> ipv4WithMask(const sockaddr* addr, const sockaddr* mask, size_t maskLen) {
  if (!addr || addr->sa_family != AF_INET) return std::nullopt;
  if (!mask || (mask->sa_family != AF_INET && mask->sa_family != AF_UNSPEC)) return std::nullopt;
  const size_t at = offsetof(sockaddr_in, sin_addr);
  ipv4AndMask out;
  std::memcpy(out.ip.data(), &reinterpret_cast<const sockaddr_in*>(addr)->sin_addr, 4);
  if (maskLen > at)
    std::memcpy(out.mask.data(), reinterpret_cast<const uint8_t*>(mask) + at, std::min<size_t>(maskLen - at, 4));
  return out;
}
