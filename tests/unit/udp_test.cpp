#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "net/socket.h"
#include "net/udp.h"
#include "platform/interfaces.h"

using namespace std::chrono_literals;

// A reader hears a datagram, cut to its buffer, with its sender and the
// interface it arrived on (loopback); an earlier datagram to a port nobody
// holds does not end it; closeAll ends it.
TEST(UdpReaders, HearAndEnd) {
  UdpReaders readers;
  net::Socket rx = udpOpen({127, 0, 0, 1}, 0);
  ASSERT_TRUE(rx);
  const uint16_t port = *net::localPort(rx.get());
  const net::SocketHandle own = rx.get();  // read by the reader, and sent from as well
  std::atomic<int> heard{0};
  std::string last;
  unsigned arrived = 0;
  ASSERT_TRUE(readers.add(std::move(rx), 4, [&](std::string_view d, const IPv4& from, unsigned on) {
    last = std::string(d);
    arrived = on;
    EXPECT_EQ(from, (IPv4{127, 0, 0, 1}));
    ++heard;
  }));
  net::Socket tx = udpOpen({127, 0, 0, 1}, 0);
  // A datagram from the reader's socket to a port nobody holds first: its
  // port-unreachable answer must not end the reader.
  net::Socket gone = udpOpen({127, 0, 0, 1}, 0);
  const uint16_t gonePort = *net::localPort(gone.get());
  gone.reset();
  EXPECT_TRUE(udpSendTo(own, "x", 1, {127, 0, 0, 1}, gonePort));
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(udpSendTo(tx.get(), "hello", 5, {127, 0, 0, 1}, port));
  for (int i = 0; i < 500 && heard == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(heard.load(), 1);
  EXPECT_EQ(last, "hell");  // cut to the reader's buffer
  unsigned loopback = 0;
  for (const SystemInterface& i : systemInterfaces().value_or(std::vector<SystemInterface>{}))
    if (i.flags & ifaceLoopback) loopback = i.index;
  EXPECT_NE(loopback, 0u);
  EXPECT_EQ(arrived, loopback);
  const auto t0 = std::chrono::steady_clock::now();
  readers.closeAll();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
}

// Members of a group share their port; a listener never shares its own.
TEST(UdpSockets, SharedPortsAndOptions) {
  net::Socket a = udpOpen({0, 0, 0, 0}, 0, true);
  ASSERT_TRUE(a);
  const uint16_t port = *net::localPort(a.get());
  net::Socket b = udpOpen({0, 0, 0, 0}, port, true);
  EXPECT_TRUE(b) << "a second member could not share the port";
  EXPECT_TRUE(udpMulticastTTL(a.get(), 4));
  EXPECT_TRUE(udpMulticastLoop(a.get(), false));
  // A listener's port is never shared.
  net::Socket l = net::openStream();
  ASSERT_TRUE(net::setAddressReuse(l.get(), net::AddressReuse::listener));
  ASSERT_TRUE(net::bindTo(l.get(), {127, 0, 0, 1}, 0));
  ASSERT_TRUE(net::listenOn(l.get(), 4));
  net::Socket m = net::openStream();
  net::setAddressReuse(m.get(), net::AddressReuse::listener);
  EXPECT_FALSE(net::bindTo(m.get(), {127, 0, 0, 1}, *net::localPort(l.get())));
  net::Socket n = net::openStream();
  net::setAddressReuse(n.get(), net::AddressReuse::shared);
  EXPECT_FALSE(net::bindTo(n.get(), {127, 0, 0, 1}, *net::localPort(l.get()))) << "another socket took the listener's port";
}
