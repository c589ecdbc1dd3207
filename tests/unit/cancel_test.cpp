#include <gtest/gtest.h>

#include <thread>

#include "base/cancel.h"
#include "net/waker.h"

using namespace std::chrono_literals;

TEST(CancelContext, TimedWaitsAndDescriptor) {
  CancelContext c;
  EXPECT_FALSE(c.cancelled());
  EXPECT_FALSE(c.waitFor(20ms));  // runs out
  const net::StopWaker w(c.token());
  ASSERT_NE(w.handle(), net::invalidSocket);
  net::PollEntry p{w.handle(), net::pollIn, 0};
  EXPECT_EQ(net::pollSockets({&p, 1}, 0), 0);

  auto t0 = std::chrono::steady_clock::now();
  std::thread canceller([&] {
    std::this_thread::sleep_for(50ms);
    c.cancel();
    c.cancel();  // twice is harmless
  });
  EXPECT_TRUE(c.waitFor(10s));  // ends early
  canceller.join();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
  EXPECT_TRUE(c.cancelled());
  EXPECT_TRUE(c.waitFor(10s));  // already cancelled: at once
  EXPECT_EQ(net::pollSockets({&p, 1}, 0), 1);  // stays readable for every poller
  EXPECT_EQ(net::pollSockets({&p, 1}, 0), 1);
  const net::StopWaker late(c.token());  // made after the stop: readable at once
  net::PollEntry q{late.handle(), net::pollIn, 0};
  EXPECT_EQ(net::pollSockets({&q, 1}, 0), 1);
}
