#include "base/thread.h"

#include <algorithm>
#include <atomic>
#include <vector>

bool runJobs(CancelContext& stop, size_t count, size_t threads, const std::function<void(size_t)>& job) {
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i = next++; i < count && !stop.cancelled(); i = next++) job(i);
  };
  bool all = true;
  std::vector<std::jthread> pool;  // joined before `next` goes
  for (size_t t = 0; t < std::min(threads, count); ++t) {
    auto thread = startThread(work);
    if (!thread) {
      all = false;
      break;
    }
    pool.push_back(std::move(*thread));
  }
  if (!all) next = count;  // the threads that run finish the job they hold and take no more
  return all;
}
