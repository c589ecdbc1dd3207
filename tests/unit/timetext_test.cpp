#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>

#include "base/timetext.h"

TEST(TimeText, RFC3339Forms) {
  setenv("TZ", "UTC", 1);
  tzset();
  using namespace std::chrono;
  WallTime t = WallTime(seconds(1761415922)) + nanoseconds(123456000);
  EXPECT_EQ(rfc3339Nano(t), "2025-10-25T18:12:02.123456Z");
  EXPECT_EQ(rfc3339Seconds(t), "2025-10-25T18:12:02Z");
  EXPECT_EQ(rfc3339Nano(WallTime(seconds(1761415922))), "2025-10-25T18:12:02Z");
  setenv("TZ", "CET-1", 1);
  tzset();
  EXPECT_EQ(rfc3339Nano(t), "2025-10-25T19:12:02.123456+01:00");
  EXPECT_EQ(rfc3339Seconds(t), "2025-10-25T19:12:02+01:00");
  setenv("TZ", "<-0330>3:30", 1);
  tzset();
  EXPECT_EQ(rfc3339Seconds(t), "2025-10-25T14:42:02-03:30");
  unsetenv("TZ");
  tzset();
}
