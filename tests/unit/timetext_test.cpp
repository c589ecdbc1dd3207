#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>

#include "platform/timetext.h"
#include "timezone.h"

namespace {


using namespace std::chrono;
const WallTime kOctober = WallTime(seconds(1761415922)) + nanoseconds(123456000);  // 2025-10-25T18:12:02.123456Z
const WallTime kJanuary = WallTime(seconds(1736000000));                           // 2025-01-04T14:13:20Z

}  // namespace

TEST(TimeText, RFC3339Forms) {
  {
    TimeZone tz("UTC");
    EXPECT_EQ(rfc3339Nano(kOctober), "2025-10-25T18:12:02.123456Z");
    EXPECT_EQ(rfc3339Seconds(kOctober), "2025-10-25T18:12:02Z");
    EXPECT_EQ(rfc3339Nano(WallTime(seconds(1761415922))), "2025-10-25T18:12:02Z");
    EXPECT_EQ(logStamp(kOctober), "2025/10/25 18:12:02");
    // Before 1970, where the Windows C runtime has no calendar of its own.
    const WallTime before = WallTime(-milliseconds(500));
    EXPECT_EQ(rfc3339Nano(before), "1969-12-31T23:59:59.5Z");
    EXPECT_EQ(logStamp(WallTime(-hours(36))), "1969/12/30 12:00:00");
  }
  {
    TimeZone tz("CET-1");
    EXPECT_EQ(rfc3339Nano(kOctober), "2025-10-25T19:12:02.123456+01:00");
    EXPECT_EQ(rfc3339Seconds(kOctober), "2025-10-25T19:12:02+01:00");
    EXPECT_EQ(logStamp(kOctober), "2025/10/25 19:12:02");
  }
#ifndef _WIN32  // the Windows C runtime reads only "NAMEhh[:mm]" zone names (the cases below)
  {
    TimeZone tz("<-0330>3:30");
    EXPECT_EQ(rfc3339Seconds(kOctober), "2025-10-25T14:42:02-03:30");
  }
#endif
}

// Offsets of half an hour on either side of UTC, written in the TZ form that
// both the POSIX C library and the Windows C runtime read.
TEST(TimeText, HalfHourOffsets) {
  const struct {
    const char* tz;
    WallTime t;
    const char* nano;
    const char* stamp;
  } cases[] = {
      {"IST-5:30", kOctober, "2025-10-25T23:42:02.123456+05:30", "2025/10/25 23:42:02"},
      {"NST3:30", kJanuary, "2025-01-04T10:43:20-03:30", "2025/01/04 10:43:20"},
      {"NST3:30", kOctober, "2025-10-25T14:42:02.123456-03:30", "2025/10/25 14:42:02"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tz);
    TimeZone tz(c.tz);
    EXPECT_EQ(rfc3339Nano(c.t), c.nano);
    EXPECT_EQ(logStamp(c.t), c.stamp);
  }
}

// Named zones from the system's zone database, summer time included.
TEST(TimeText, NamedZones) {
#ifdef _WIN32
  GTEST_SKIP() << "the Windows C runtime reads no zone database names from TZ";
#endif
  const struct {
    const char* tz;
    WallTime t;
    const char* seconds;
  } cases[] = {
      {"Asia/Kolkata", kOctober, "2025-10-25T23:42:02+05:30"},
      {"America/St_Johns", kJanuary, "2025-01-04T10:43:20-03:30"},
      {"America/St_Johns", kOctober, "2025-10-25T15:42:02-02:30"},  // summer time
      {"Europe/London", kJanuary, "2025-01-04T14:13:20Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tz);
    TimeZone tz(c.tz);
    EXPECT_EQ(rfc3339Seconds(c.t), c.seconds);
  }
}
