// Preloaded into the program by process tests to step its wall clock without
// touching the machine's: once CLOCKSTEP_AFTER_MS milliseconds have passed
// since loading (measured on the monotonic clock), CLOCK_REALTIME reads
// CLOCKSTEP_SECONDS later than it really is. The monotonic clocks are left
// alone. Without the variables nothing changes.
#include <cstdlib>
#include <dlfcn.h>
#include <time.h>

namespace {

using ClockGettime = int (*)(clockid_t, timespec*);

ClockGettime realClock() {
  static ClockGettime fn = reinterpret_cast<ClockGettime>(dlsym(RTLD_NEXT, "clock_gettime"));
  return fn;
}

long long nanos(const timespec& t) { return t.tv_sec * 1000000000LL + t.tv_nsec; }

long long stepAt = 0;   // monotonic nanoseconds
long stepSeconds = 0;

__attribute__((constructor)) void setUp() {
  const char* after = getenv("CLOCKSTEP_AFTER_MS");
  const char* by = getenv("CLOCKSTEP_SECONDS");
  timespec now{};
  if (!after || !by || realClock()(CLOCK_MONOTONIC, &now) != 0) return;
  stepAt = nanos(now) + atoll(after) * 1000000LL;
  stepSeconds = atol(by);
}

}  // namespace

extern "C" int clock_gettime(clockid_t id, timespec* ts) {
  int r = realClock()(id, ts);
  if (r != 0 || stepSeconds == 0 || (id != CLOCK_REALTIME && id != CLOCK_REALTIME_COARSE)) return r;
  timespec mono{};
  if (realClock()(CLOCK_MONOTONIC, &mono) == 0 && nanos(mono) >= stepAt) ts->tv_sec += stepSeconds;
  return r;
}
