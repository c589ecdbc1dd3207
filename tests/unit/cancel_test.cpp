#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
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

// A thread woken by a stop ends its wait and drops its stop callback while
// the stopping thread may still be running that callback: the drop waits on a
// semaphore. GCC 12's semaphores wait on atomics, and without a futex (on
// Windows) that wait could miss its wake-up and hang within a few hundred
// rounds; the build uses the threads library's semaphores there.
TEST(StopCallbacks, WaiterThatDropsItsCallbackWhileTheStopperRunsItEnds) {
  auto rounds = std::async(std::launch::async, [] {
    for (int round = 0; round < 500; ++round) {
      std::mutex mu;
      std::condition_variable_any cv;
      std::jthread waiter([&](std::stop_token st) {
        std::unique_lock<std::mutex> lock(mu);
        cv.wait(lock, st, [] { return false; });
      });
      waiter.request_stop();
    }
  });
  if (rounds.wait_for(std::chrono::minutes(2)) != std::future_status::ready) {
    ADD_FAILURE() << "a stopped waiter never ended";
    std::_Exit(1);  // the hung thread cannot be joined
  }
}
