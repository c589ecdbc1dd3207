#include "platform/timetext.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <optional>

#include "platform/calendar.h"

namespace {

// The seconds since the epoch of a calendar time read as UTC (plain
// arithmetic, so it holds for every year on every system).
long long asUTCSeconds(const std::tm& tm) {
  using namespace std::chrono;
  const sys_days day = year(tm.tm_year + 1900) / month(tm.tm_mon + 1) / tm.tm_mday;
  return day.time_since_epoch().count() * 86400LL + tm.tm_hour * 3600LL + tm.tm_min * 60LL + tm.tm_sec;
}

// The UTC calendar of `secs`, from the same arithmetic.
std::tm utcFields(std::time_t secs) {
  using namespace std::chrono;
  const sys_seconds at{seconds(secs)};
  const sys_days day = floor<days>(at);
  const year_month_day ymd{day};
  const hh_mm_ss hms{at - day};
  std::tm tm{};
  tm.tm_year = static_cast<int>(ymd.year()) - 1900;
  tm.tm_mon = static_cast<int>(static_cast<unsigned>(ymd.month())) - 1;
  tm.tm_mday = static_cast<int>(static_cast<unsigned>(ymd.day()));
  tm.tm_hour = static_cast<int>(hms.hours().count());
  tm.tm_min = static_cast<int>(hms.minutes().count());
  tm.tm_sec = static_cast<int>(hms.seconds().count());
  tm.tm_wday = static_cast<int>(weekday(day).c_encoding());
  tm.tm_yday = static_cast<int>((day - sys_days(ymd.year() / January / 1)).count());
  return tm;
}

// The local calendar of `secs` and its offset from UTC in seconds (the local
// fields read as UTC, less the instant); the UTC calendar and offset zero
// when the system cannot tell the local one.
struct Local {
  std::tm tm{};
  long offset = 0;
};

Local localOf(std::time_t secs) {
  Local l;
  if (std::optional<std::tm> lt = localCalendar(secs)) {
    const long long offset = asUTCSeconds(*lt) - static_cast<long long>(secs);
    // No zone lies a day or more from UTC; a wrong TZ variable can say so on Windows.
    if (offset > -86400 && offset < 86400) {
      l.tm = *lt;
      l.offset = static_cast<long>(offset);
      return l;
    }
  }
  l.tm = utcFields(secs);
  return l;
}

std::string format(WallTime t, bool fraction) {
  using namespace std::chrono;
  auto ns = duration_cast<nanoseconds>(t.time_since_epoch()).count();
  std::time_t secs = static_cast<std::time_t>(ns / 1000000000);
  long frac = static_cast<long>(ns % 1000000000);
  if (frac < 0) {
    frac += 1000000000;
    secs -= 1;
  }
  const Local lt = localOf(secs);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &lt.tm);
  std::string out = buf;
  if (fraction && frac != 0) {
    char f[16];
    std::snprintf(f, sizeof f, ".%09ld", frac);
    std::string fs = f;
    while (fs.back() == '0') fs.pop_back();
    out += fs;
  }
  long off = lt.offset;
  if (off == 0) {
    out += "Z";
  } else {
    char sign = off < 0 ? '-' : '+';
    if (off < 0) off = -off;
    char o[32];
    std::snprintf(o, sizeof o, "%c%02ld:%02ld", sign, off / 3600, (off % 3600) / 60);
    out += o;
  }
  return out;
}

}  // namespace

std::string rfc3339Nano(WallTime t) { return format(t, true); }
std::string rfc3339Seconds(WallTime t) { return format(t, false); }

std::string logStamp(WallTime t) {
  const Local lt = localOf(std::chrono::system_clock::to_time_t(t));
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S", &lt.tm);
  return buf;
}
