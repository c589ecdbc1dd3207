// Process limits (POSIX).
#include <dirent.h>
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

std::optional<size_t> descriptorsLeft() {
  rlimit r{};
  if (getrlimit(RLIMIT_NOFILE, &r) != 0) return std::nullopt;
  DIR* dir = opendir("/dev/fd");  // the open descriptors, this listing's own among them
  if (!dir) return std::nullopt;
  size_t open = 0;
  while (const dirent* e = readdir(dir))
    if (e->d_name[0] != '.') ++open;
  closedir(dir);
  const size_t used = open > 0 ? open - 1 : 0;  // without the listing's own
  if (r.rlim_cur == RLIM_INFINITY) return size_t(1) << 20;
  const size_t limit = size_t(r.rlim_cur);
  return used >= limit ? 0 : limit - used;
}
