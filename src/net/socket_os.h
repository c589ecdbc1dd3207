#pragma once
// The system's socket headers and the IPv4 socket address, for the units of
// net/ that make socket calls of their own (options, multicast). Nothing
// outside net/ includes this. Stateless; any thread.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif
#include <cstring>

#include "base/ipv4.h"
#include "net/socket.h"

namespace net {

#ifdef _WIN32
inline SOCKET native(SocketHandle s) { return static_cast<SOCKET>(s); }
using OptionLength = int;
#else
inline int native(SocketHandle s) { return s; }
using OptionLength = socklen_t;
#endif

inline sockaddr_in socketAddress(const IPv4& a, uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  std::memcpy(&sa.sin_addr, a.data(), 4);
  return sa;
}

inline in_addr inAddress(const IPv4& a) {
  in_addr ia{};
  std::memcpy(&ia, a.data(), 4);
  return ia;
}

// setsockopt with the system's types; true when it was taken.
inline bool setOption(SocketHandle s, int level, int name, const void* value, size_t len) {
  return setsockopt(native(s), level, name, static_cast<const char*>(value), static_cast<OptionLength>(len)) == 0;
}

}  // namespace net
