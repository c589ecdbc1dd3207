#pragma once
// The interface flags that say how a network reaches its hosts, as
// IfaceDesc::flags (devices/localnet.h) carries them: the system's IFF_*
// values on POSIX; on Windows, where interfaces have no such flags, the same
// values (Linux's) set from the adapter's type. Constants only.
#ifndef _WIN32
#include <net/if.h>
#endif

namespace net {

#ifdef _WIN32
inline constexpr unsigned ifBroadcast = 0x2;     // has a broadcast address: Ethernet, Wi-Fi
inline constexpr unsigned ifPointToPoint = 0x10;  // a link to one peer: tunnels, PPP
inline constexpr unsigned ifNoARP = 0x80;         // no address resolution on the link
#else
inline constexpr unsigned ifBroadcast = IFF_BROADCAST;
inline constexpr unsigned ifPointToPoint = IFF_POINTOPOINT;
inline constexpr unsigned ifNoARP = IFF_NOARP;
#endif

}  // namespace net
