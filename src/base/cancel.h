#pragma once
// The cancellation context of one scan (or of one request).
//
// cancel() may be called any number of times from any thread. waitFor() sleeps
// up to the given time and returns early (true) on cancellation. fd() becomes
// readable on cancellation, so poll()-based waits can include it.
// sleepUntil is the plain wait of an owned thread: until a time point or its
// stop token's stop, whichever comes first.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <optional>
#include <mutex>
#include <stop_token>

class CancelContext {
 public:
  CancelContext();
  ~CancelContext();
  CancelContext(const CancelContext&) = delete;
  CancelContext& operator=(const CancelContext&) = delete;

  void cancel();
  bool cancelled() const;
  // Returns true when cancelled before (or during) the wait.
  bool waitFor(std::chrono::milliseconds d);
  int fd() const { return efd_; }  // never read from: it stays readable once cancelled
  std::stop_token token() const { return src_.get_token(); }

 private:
  std::stop_source src_;
  int efd_ = -1;     // eventfd on Linux; elsewhere the read end of a pipe
  int wfd_ = -1;     // the descriptor written on cancellation
  std::mutex mu_;
  std::condition_variable_any cv_;
  std::optional<std::stop_callback<std::function<void()>>> cb_;
};

// Sleeps until `until` or until a stop is requested on `stop`; true when the
// time came, false on a stop (also one requested before the call).
bool sleepUntil(std::stop_token stop, std::chrono::steady_clock::time_point until);
