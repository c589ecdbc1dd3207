#include "base/cancel.h"

#include <cstdint>
#include <fcntl.h>
#include <functional>
#include <unistd.h>
#ifdef __linux__
#include <sys/eventfd.h>
#endif

CancelContext::CancelContext() {
#ifdef __linux__
  efd_ = wfd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
#else
  int p[2];
  if (pipe(p) == 0) {
    for (int fd : p) {
      fcntl(fd, F_SETFD, FD_CLOEXEC);
      fcntl(fd, F_SETFL, O_NONBLOCK);
    }
    efd_ = p[0];
    wfd_ = p[1];
  }
#endif
  cb_.emplace(src_.get_token(), std::function<void()>([this] {
    if (wfd_ >= 0) {
      uint64_t one = 1;  // eventfd takes 8 bytes; a pipe is readable after any
      ssize_t r = write(wfd_, &one, sizeof one);
      (void)r;
    }
  }));
}

CancelContext::~CancelContext() {
  cb_.reset();
  if (efd_ >= 0) close(efd_);
  if (wfd_ >= 0 && wfd_ != efd_) close(wfd_);
}

void CancelContext::cancel() {
  {
    // Taking the mutex orders the stop with a waiter that has checked the token
    // but not yet gone to sleep.
    std::lock_guard<std::mutex> lock(mu_);
    src_.request_stop();
  }
  cv_.notify_all();
}

bool CancelContext::cancelled() const { return src_.stop_requested(); }

bool CancelContext::waitFor(std::chrono::milliseconds d) {
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait_for(lock, src_.get_token(), d, [] { return false; });
  return src_.stop_requested();
}

bool sleepUntil(std::stop_token stop, std::chrono::steady_clock::time_point until) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock<std::mutex> lock(mu);
  cv.wait_until(lock, stop, until, [] { return false; });
  return !stop.stop_requested();
}
