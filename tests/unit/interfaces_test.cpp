// The system's interface table in the program's own terms, and what localNets
// keeps of it.
#include <gtest/gtest.h>

#include "devices/localnet.h"
#include "platform/interfaces.h"

TEST(Interfaces, MaskOfPrefix) {
  struct Case {
    unsigned length;
    IPv4 want;
  } cases[] = {
      {0, {0, 0, 0, 0}},         {1, {128, 0, 0, 0}},         {8, {255, 0, 0, 0}},
      {15, {255, 254, 0, 0}},    {24, {255, 255, 255, 0}},    {31, {255, 255, 255, 254}},
      {32, {255, 255, 255, 255}}, {33, {255, 255, 255, 255}},  // longer than an IPv4 address
  };
  for (const Case& c : cases) EXPECT_EQ(maskOfPrefix(c.length), c.want) << c.length;
}

// Every system lists its loopback interface: up, loopback, no broadcast link,
// 127.0.0.1 with a /8 mask. localNets leaves it out and keeps only what is up.
TEST(Interfaces, LoopbackIsListedAndNotALocalNetwork) {
  const std::optional<std::vector<SystemInterface>> ifaces = systemInterfaces();
  ASSERT_TRUE(ifaces.has_value()) << "the interface table cannot be read";
  const SystemInterface* loopback = nullptr;
  for (const SystemInterface& i : *ifaces)
    for (const ipv4AndMask& a : i.addresses)
      if (a.ip == IPv4{127, 0, 0, 1}) loopback = &i;
  ASSERT_NE(loopback, nullptr) << "no interface holds 127.0.0.1";
  EXPECT_FALSE(loopback->name.empty());
  EXPECT_GT(loopback->index, 0u);
  EXPECT_TRUE(loopback->flags & ifaceUp);
  EXPECT_TRUE(loopback->flags & ifaceLoopback);
  EXPECT_FALSE(loopback->flags & (ifaceBroadcast | ifaceWireless));
  for (const ipv4AndMask& a : loopback->addresses) {
    if (a.ip == IPv4{127, 0, 0, 1}) {
      EXPECT_EQ(a.mask, (IPv4{255, 0, 0, 0}));
    }
  }

  for (const localNet& n : localNets()) {
    ASSERT_TRUE(n.Iface);
    EXPECT_NE(n.IP[0], 127) << n.Iface->name;
    EXPECT_TRUE(n.Iface->flags & ifaceUp) << n.Iface->name;
    EXPECT_FALSE(n.Iface->flags & ifaceLoopback) << n.Iface->name;
  }
}
