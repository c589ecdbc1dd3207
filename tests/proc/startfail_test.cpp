// A start that cannot get the threads it needs (a process or user limit on
// threads) ends cleanly: it says why on standard error, ends with status 1
// and leaves no instance file, whichever of its threads was refused. The
// refusal is made inside the program only, by a preloaded stand-in for
// pthread_create that fails from the N-th thread on.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <string>

#include "proc_util.h"

using namespace std::chrono_literals;

TEST(Startup, RefusedThreadEndsTheStartCleanly) {
  // Every refusal point from the first thread on, side by side; from some
  // point on the program gets all the threads it starts with and prints its
  // banner (the first scan's threads come after it).
  constexpr int points = 32;
  struct Start {
    proc::Sandbox sb;
    proc::Child c;
    bool served = false;
  };
  std::vector<std::unique_ptr<Start>> starts;
  for (int from = 0; from < points; ++from) {
    auto s = std::make_unique<Start>();
    std::vector<std::string> env = s->sb.env();
    env.insert(env.end(), {"LD_PRELOAD=" THREADFAIL_LIB, "THREADFAIL_FROM=" + std::to_string(from),
                           "ASAN_OPTIONS=verify_asan_link_order=0"});
    s->c = proc::start({VANTIRO_BIN, "--no-browser", "--port", "0"}, env);
    starts.push_back(std::move(s));
  }
  int failures = 0, firstServed = points;
  for (int from = 0; from < points; ++from) {
    Start& s = *starts[from];
    s.served = proc::parseBanner(s.c.readLine(20s)).ok;
    if (s.served) {
      firstServed = std::min(firstServed, from);
      EXPECT_TRUE(proc::fileExists(s.sb.instancePath())) << from;
      s.c.kill(SIGKILL);
      continue;
    }
    ++failures;
    ASSERT_TRUE(s.c.wait(20s)) << "thread " << from << " refused: the program neither served nor ended";
    EXPECT_EQ(s.c.status, 1) << "thread " << from << " refused; stderr: " << s.c.err;
    EXPECT_NE(s.c.err.find("thread"), std::string::npos) << "thread " << from << " refused; stderr: " << s.c.err;
    EXPECT_FALSE(proc::fileExists(s.sb.instancePath())) << "thread " << from << " refused: instance file left";
  }
  // Refused before some point, the start fails; from there on, it serves.
  EXPECT_EQ(failures, firstServed) << "a start served although an earlier thread of it was refused";
  EXPECT_LT(firstServed, points) << "no start got its threads";
  // The server's pool and the library's threads at least come before the banner.
  EXPECT_GE(failures, 16);
  std::cout << failures << " refusal points before the banner\n";
}
