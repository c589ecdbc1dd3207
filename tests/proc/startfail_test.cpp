// A start that cannot get the threads it needs (a process or user limit on
// threads) ends cleanly: it says why on standard error, ends with status 1
// and leaves no instance file, whichever of its threads was refused. The
// refusal is made inside the program only, by a preloaded stand-in for
// pthread_create that fails from the N-th thread on.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>

#include "proc_util.h"

using namespace std::chrono_literals;

TEST(Startup, RefusedThreadEndsTheStartCleanly) {
  // Each refusal point in turn, from the first thread on, until the program
  // gets every thread it starts with and prints its banner.
  bool served = false;
  int failures = 0;
  for (int from = 0; from < 64 && !served; ++from) {
    proc::Sandbox sb;
    std::vector<std::string> env = sb.env();
    env.insert(env.end(), {"LD_PRELOAD=" THREADFAIL_LIB, "THREADFAIL_FROM=" + std::to_string(from),
                           "ASAN_OPTIONS=verify_asan_link_order=0"});
    proc::Child c = proc::start({VANTIRO_BIN, "--no-browser", "--port", "0"}, env);
    std::string banner = c.readLine(10s);
    if (proc::parseBanner(banner).ok) {
      served = true;  // past the start: the first scan's threads come after the banner
      EXPECT_TRUE(proc::fileExists(sb.instancePath()));
      c.kill(SIGKILL);
      break;
    }
    ++failures;
    ASSERT_TRUE(c.wait(10s)) << "thread " << from << " refused: the program neither served nor ended";
    EXPECT_EQ(c.status, 1) << "thread " << from << " refused; stderr: " << c.err;
    EXPECT_NE(c.err.find("thread"), std::string::npos) << "thread " << from << " refused; stderr: " << c.err;
    EXPECT_FALSE(proc::fileExists(sb.instancePath())) << "thread " << from << " refused: instance file left";
  }
  EXPECT_TRUE(served) << "no start got its threads";
  // The server's pool and the library's threads at least come before the banner.
  EXPECT_GE(failures, 16);
  std::cout << failures << " refusal points before the banner, each ended with status 1\n";
}
