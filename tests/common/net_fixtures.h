#pragma once
// Small builders of addresses and local networks for unit tests, and a look
// at a store that should hold one device.
#include <array>
#include <cstdint>
#include <gtest/gtest.h>
#include <memory>

#include "devices/localnet.h"
#include "devices/store.h"

inline IPv4 ip4(const char* text) {
  auto a = parseIPv4(text);
  EXPECT_TRUE(a) << text;
  return a.value_or(IPv4{});
}

inline localNet lan(const char* name, const char* ip, const char* mask) {
  localNet n;
  n.Iface = std::make_shared<IfaceDesc>(IfaceDesc{name, 1, 0});
  n.IP = ip4(ip);
  n.Mask = ip4(mask);
  return n;
}

// The store's one device (a failure, and an empty record, when it holds another number).
inline Device only(Store& s) {
  auto l = s.List();
  EXPECT_EQ(l.size(), 1u);
  return l.empty() ? Device{} : l[0];
}
