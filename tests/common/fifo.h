#pragma once
// For tests that hand a FIFO to code that must not wait on one (POSIX; on
// Windows the same guarantee is tested with device names such as CON).
#include <chrono>
#include <functional>
#include <future>
#include <string>
#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

// Runs fn, which may open the FIFO at `fifo` for reading or for writing.
// True when it returned within `limit`. Otherwise both ends of the FIFO are
// opened once (POSIX), so that an open() stuck on either side comes free and
// fn can end, and the answer is false.
inline bool finishesDespiteFifo(const std::string& fifo, std::chrono::milliseconds limit,
                                const std::function<void()>& fn) {
  auto done = std::async(std::launch::async, fn);
  if (done.wait_for(limit) == std::future_status::ready) return true;
#ifdef _WIN32
  (void)fifo;
  done.wait();
#else
  int r = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);  // frees a writer; held until fn ends
  int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);  // frees a reader, which then reads the end
  if (w >= 0) ::close(w);
  done.wait();
  if (r >= 0) ::close(r);
#endif
  return false;
}
