#include "scan/cancel.h"

#include <functional>
#include <sys/eventfd.h>
#include <unistd.h>

CancelContext::CancelContext() {
  efd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  cb_.emplace(src_.get_token(), std::function<void()>([this] {
    if (efd_ >= 0) {
      uint64_t one = 1;
      ssize_t r = write(efd_, &one, sizeof one);
      (void)r;
    }
  }));
}

CancelContext::~CancelContext() {
  cb_.reset();
  if (efd_ >= 0) close(efd_);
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
