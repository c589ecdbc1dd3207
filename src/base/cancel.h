#pragma once
// The cancellation context of one scan (or of one request).
//
// cancel() may be called any number of times from any thread. waitFor() sleeps
// up to the given time and returns early (true) on cancellation. token()
// is the stop that cancel() requests: a poll over sockets wakes on it
// through a net::StopWaker.
// sleepUntil is the plain wait of an owned thread: until a time point or its
// stop token's stop, whichever comes first.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

class CancelContext {
 public:
  CancelContext() = default;
  CancelContext(const CancelContext&) = delete;
  CancelContext& operator=(const CancelContext&) = delete;

  void cancel();
  bool cancelled() const;
  // Returns true when cancelled before (or during) the wait.
  bool waitFor(std::chrono::milliseconds d);
  std::stop_token token() const { return src_.get_token(); }

 private:
  std::stop_source src_;
  std::mutex mu_;
  std::condition_variable_any cv_;
};

// Sleeps until `until` or until a stop is requested on `stop`; true when the
// time came, false on a stop (also one requested before the call).
bool sleepUntil(std::stop_token stop, std::chrono::steady_clock::time_point until);
