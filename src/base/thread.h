#pragma once
// Starting an owned thread that the system may refuse, and a small pool that
// works through numbered jobs on a few threads.
//
// std::jthread's constructor throws std::system_error when no thread can be
// made (the process or user thread limit, no memory for a stack). startThread
// turns that into a value where the thread is made: the thread, or a Status
// that says why there is none, so that whoever starts it decides what the
// failure means (a scan ends with what it has, start-up says why and exits)
// and no exception leaves the unit.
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
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "base/cancel.h"
#include "base/status.h"

template <class Fn, class... Args>
Result<std::jthread> startThread(Fn&& fn, Args&&... args) {
  try {
    return std::jthread(std::forward<Fn>(fn), std::forward<Args>(args)...);
  } catch (const std::system_error& e) {
    return Status::Error(std::string("cannot start a thread: ") + e.what());
  }
}

bool runJobs(CancelContext& stop, size_t count, size_t threads, const std::function<void(size_t)>& job);
