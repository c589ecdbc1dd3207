#include "base/timetext.h"

#include <ctime>

namespace {

std::string format(WallTime t, bool fraction) {
  using namespace std::chrono;
  auto ns = duration_cast<nanoseconds>(t.time_since_epoch()).count();
  time_t secs = static_cast<time_t>(ns / 1000000000);
  long frac = static_cast<long>(ns % 1000000000);
  if (frac < 0) {
    frac += 1000000000;
    secs -= 1;
  }
  struct tm lt {};
  localtime_r(&secs, &lt);
  char buf[64];
  strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &lt);
  std::string out = buf;
  if (fraction && frac != 0) {
    char f[16];
    snprintf(f, sizeof f, ".%09ld", frac);
    std::string fs = f;
    while (fs.back() == '0') fs.pop_back();
    out += fs;
  }
  long off = lt.tm_gmtoff;
  if (off == 0) {
    out += "Z";
  } else {
    char sign = off < 0 ? '-' : '+';
    if (off < 0) off = -off;
    char o[32];
    snprintf(o, sizeof o, "%c%02ld:%02ld", sign, off / 3600, (off % 3600) / 60);
    out += o;
  }
  return out;
}

}  // namespace

std::string rfc3339Nano(WallTime t) { return format(t, true); }
std::string rfc3339Seconds(WallTime t) { return format(t, false); }

std::string logStamp(WallTime t) {
  time_t secs = std::chrono::system_clock::to_time_t(t);
  struct tm lt {};
  localtime_r(&secs, &lt);
  char buf[32];
  strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S", &lt);
  return buf;
}
