#pragma once
// The C library's time zone, set for one test.
#include <cstdlib>
#include <ctime>

// Sets the C library's time zone for one test and restores "unset" after it.
class TimeZone {
 public:
  explicit TimeZone(const char* tz) { set(tz); }
  ~TimeZone() { set(nullptr); }

 private:
  static void set(const char* tz) {
#ifdef _WIN32
    _putenv_s("TZ", tz ? tz : "");
    _tzset();
#else
    if (tz) setenv("TZ", tz, 1);
    else unsetenv("TZ");
    tzset();
#endif
  }
};
