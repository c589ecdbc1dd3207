#include "base/cancel.h"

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
