#pragma once
// The system's network interfaces with their IPv4 addresses, as the system
// lists them (getifaddrs on POSIX, GetAdaptersAddresses on Windows). No
// filter: interfaces that are down, loopback and tunnels are all listed;
// callers choose.
//
// Thread rule: no state; any thread, several at once.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/ipv4.h"

// What an interface is, in the same terms on every system.
enum InterfaceFlag : unsigned {
  ifaceUp = 1u << 0,            // administratively up (Windows: operationally up)
  ifaceLoopback = 1u << 1,
  ifaceBroadcast = 1u << 2,     // a link with broadcast (Ethernet, Wi-Fi)
  ifacePointToPoint = 1u << 3,  // a point-to-point link or a tunnel
  ifaceNoArp = 1u << 4,         // no address resolution on the link
  ifaceWireless = 1u << 5,      // Wi-Fi (Linux: a wireless device; Windows: IEEE 802.11)
};

// What carries an interface's traffic.
enum class LinkMedium { other, wired, wifi };
enum class LinkDuplex { unknown, full, half };

// The physical link of an interface as the system reports it.
struct LinkFacts {
  LinkMedium medium = LinkMedium::other;  // Ethernet-like links are wired, 802.11 is Wi-Fi
  unsigned speedMbps = 0;                 // 0 when unknown (no link, or the driver does not tell)
  LinkDuplex duplex = LinkDuplex::unknown;
};

// An IPv4 address with its network mask.
struct ipv4AndMask {
  IPv4 ip{};
  IPv4 mask{};
};

struct SystemInterface {
  std::string name;   // Linux: "eth0"; Windows: the name people see ("Ethernet 2")
  unsigned index = 0;  // the system's interface index; 0 when unknown
  unsigned flags = 0;  // InterfaceFlag bits
  std::vector<ipv4AndMask> addresses;  // each IPv4 address with a mask, in the system's order
  LinkFacts link;
};

// Every interface, in the order the system first lists them; nothing when
// the table cannot be read.
std::optional<std::vector<SystemInterface>> systemInterfaces();

// Linux: the link of interface `name` from the kernel's files under `root`
// (/sys/class/net in the program): `type` (1 is Ethernet-like), a `wireless`
// folder, a `phy80211` link or DEVTYPE=wlan in `uevent` for Wi-Fi, `speed`
// in Mb/s and `duplex`. A file that is missing or says "unknown" leaves its
// fact unknown; a name that is not a plain file name gives nothing.
LinkFacts linkFromSysfs(const std::string& root, const std::string& name);

// Windows: the link of an adapter from its table row: 802.11 or Ethernet,
// and the speed each way in bits per second (0, or the largest value, when
// unknown), of which the slower counts. Windows tells no duplex.
LinkFacts adapterLink(bool wifi, bool ethernet, uint64_t transmitBits, uint64_t receiveBits);

// The network mask of a prefix length (0 to 32; longer counts as 32).
IPv4 maskOfPrefix(unsigned length);

struct sockaddr;

// One address of the interface table as an IPv4 address and its mask; nothing
// unless the address is IPv4 and carries a mask. A mask whose family is left
// unset (macOS does that for some tunnels) counts as the address's; a mask
// shorter than a full IPv4 socket address (maskLen bytes, BSD's sa_len) reads
// as zeros past its end.
std::optional<ipv4AndMask> ipv4WithMask(const sockaddr* addr, const sockaddr* mask, size_t maskLen);
