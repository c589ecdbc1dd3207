#pragma once
// For tests that hand a FIFO to code that must not wait on one.
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <future>
#include <string>
#include <unistd.h>

// Runs fn, which may open the FIFO at `fifo` for reading. True when it
// returned within `limit`; otherwise the FIFO is opened for writing once, so
// that a reader stuck in open() comes free, and the answer is false.
inline bool returnsWithoutWriter(const std::string& fifo, std::chrono::milliseconds limit,
                                 const std::function<void()>& fn) {
  auto done = std::async(std::launch::async, fn);
  if (done.wait_for(limit) == std::future_status::ready) return true;
  int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (w >= 0) ::close(w);
  done.wait();
  return false;
}
