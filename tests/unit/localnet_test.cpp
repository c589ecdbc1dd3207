// Reading one address of the interface table into an IPv4 address and mask.
#include <gtest/gtest.h>

#include <cstring>
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
using sa_family_t = ADDRESS_FAMILY;
#else
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include "devices/localnet.h"

namespace {

sockaddr_storage v4(IPv4 a, sa_family_t family = AF_INET) {
  sockaddr_storage s{};
  auto* in = reinterpret_cast<sockaddr_in*>(&s);
  in->sin_family = family;
  memcpy(&in->sin_addr, a.data(), 4);
  return s;
}

const sockaddr* sa(const sockaddr_storage& s) { return reinterpret_cast<const sockaddr*>(&s); }

}  // namespace

TEST(LocalNet, AddressAndMaskFromTheTable) {
  using A = IPv4;
  sockaddr_storage six{};
  six.ss_family = AF_INET6;
  const auto addr = v4({192, 168, 1, 20});
  const auto mask24 = v4({255, 255, 255, 0});
  const auto unsetFamily = v4({255, 255, 255, 0}, AF_UNSPEC);
  // A short mask (its length ends after three mask bytes); what lies beyond is not the mask's.
  const auto shortMask = v4({255, 255, 255, 0xab}, AF_UNSPEC);
  const size_t full = sizeof(sockaddr_in);
  const size_t at = offsetof(sockaddr_in, sin_addr);
  struct Case {
    const char* name;
    const sockaddr* addr;
    const sockaddr* mask;
    size_t maskLen;
    bool ok;
    A want;
  } cases[] = {
      {"address and mask, not masked down", sa(addr), sa(mask24), full, true, {255, 255, 255, 0}},
      {"mask without a family (macOS tunnels)", sa(addr), sa(unsetFamily), full, true, {255, 255, 255, 0}},
      {"short mask", sa(addr), sa(shortMask), at + 3, true, {255, 255, 255, 0}},
      {"empty mask", sa(addr), sa(shortMask), 0, true, {0, 0, 0, 0}},
      {"no mask", sa(addr), nullptr, full, false, {}},
      {"mask of another family", sa(addr), sa(six), full, false, {}},
      {"IPv6 address", sa(six), sa(mask24), full, false, {}},
      {"no address", nullptr, sa(mask24), full, false, {}},
  };
  for (const auto& c : cases) {
    const std::optional<ipv4AndMask> got = ipv4WithMask(c.addr, c.mask, c.maskLen);
    ASSERT_EQ(got.has_value(), c.ok) << c.name;
    if (!c.ok) continue;
    EXPECT_EQ(got->ip, (A{192, 168, 1, 20})) << c.name;
    EXPECT_EQ(got->mask, c.want) << c.name;
  }
}
