#pragma once
// Starting an owned thread that the system may refuse, and a small pool that
// works through numbered jobs on a few threads.
//
// std::jthread's constructor throws std::system_error when no thread can be
// made (the process or user thread limit, no memory for a stack). startThread
// turns that into a value where the thread is made, so a caller can end its
// work with what it has instead of the exception ending the process.
//
// runJobs calls job(i) for every i below `count` on at most `threads` threads
// of its own, each taking the next job number when it is free; no new job
// starts once `stop` is cancelled. It returns when every job it started has
// ended: true, or false when one of the threads it wanted could not be made;
// then no further job starts (those already running on the threads that were
// made run to their end).
//
// Thread rule: both may be called from any thread; `job` runs on the pool's
// threads, several at once, and must be safe for that.
#include <cstddef>
#include <functional>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "base/cancel.h"

template <class F>
std::optional<std::jthread> startThread(F&& f) {
  try {
    return std::jthread(std::forward<F>(f));
  } catch (const std::system_error&) {
    return std::nullopt;
  }
}

bool runJobs(CancelContext& stop, size_t count, size_t threads, const std::function<void(size_t)>& job);
