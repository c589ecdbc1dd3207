#pragma once
// The watch: while it is on, a quick scan every `every` seconds, on a thread
// of its own, so that no page needs to stay in front for it to run. A tick
// while any scan runs starts nothing (runScan returns at once); the next tick
// keeps the beat. The first tick comes one interval after the watch starts.
// The watch ends with its owner.
//
// Thread rule: set, snapshot and requestStop may be called from any thread;
// `tick` runs on the watch's thread, one call at a time. The destructor stops
// the thread and joins it (a tick in progress runs to its end first: stop
// the scan before dropping the watch).
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "base/status.h"
#include "net/json.h"
#include "platform/timetext.h"

class Watch {
 public:
  static constexpr int minEvery = 15;    // seconds: about three quick scans' length
  static constexpr int maxEvery = 3600;  // an hour

  // `second` is how long one second of `every` lasts (tests shorten it).
  explicit Watch(std::function<void()> tick, std::chrono::milliseconds second = std::chrono::seconds(1));
  ~Watch();
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

  // The interval in seconds, `every`, when it is one; nothing for anything
  // else. 0 stops the watch.
  static std::optional<int> interval(const std::string& text);

  // Starts the watch, changes its interval (the next tick comes `every`
  // seconds from now) or, with 0, stops it. Fails when its thread cannot be
  // started; the watch is then off.
  Status set(int every);
  // Asks the thread to end; the destructor joins it.
  void requestStop();

  struct Snapshot {
    int every = 0;       // 0 when off
    WallTime next{};     // the next tick; zero when off
    WallTime since{};    // when the current watch started; zero when off
    uint64_t version = 0;  // moves on whenever a value above changes
  };
  Snapshot snapshot() const;

 private:
  using Clock = std::chrono::steady_clock;
  void run(std::stop_token stop);
  // The next tick `every` seconds after `from`, on both clocks. mu_ held.
  void scheduleFrom(Clock::time_point from);

  const std::function<void()> tick_;
  const std::chrono::milliseconds second_;
  mutable std::mutex mu_;
  std::condition_variable_any changed_;  // set() changed the schedule
  int every_ = 0;                // guarded by mu_
  Clock::time_point due_{};      // guarded by mu_: the next tick on the steady clock
  WallTime next_{}, since_{};    // guarded by mu_
  uint64_t version_ = 0;         // guarded by mu_
  uint64_t schedule_ = 0;        // guarded by mu_: moves on with every set()
  std::jthread thread_;          // guarded by mu_; started by the first set() that turns it on
};

// The state document's "watch" block: "every" (0 when off), "next" while on
// (whole seconds), and "since": from when a device counts as new, the start
// of the current watch or, without one, `firstScanEnd` (left out while that
// is zero too).
Json watchJSON(const Watch::Snapshot& watch, WallTime firstScanEnd);
