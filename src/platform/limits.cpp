// Process limits (POSIX).
#include <sys/resource.h>

#include "platform/platform.h"

size_t raiseDescriptorLimit(size_t want) {
  rlimit r{};
  if (getrlimit(RLIMIT_NOFILE, &r) != 0) return 0;
  rlim_t target = static_cast<rlim_t>(want);
  if (r.rlim_max != RLIM_INFINITY && target > r.rlim_max) target = r.rlim_max;
  if (r.rlim_cur == RLIM_INFINITY || r.rlim_cur >= target) return r.rlim_cur == RLIM_INFINITY ? want : r.rlim_cur;
  rlim_t before = r.rlim_cur;
  r.rlim_cur = target;
  return setrlimit(RLIMIT_NOFILE, &r) == 0 ? static_cast<size_t>(target) : static_cast<size_t>(before);
}
