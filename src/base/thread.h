#pragma once
// Starting an owned thread as an operation that can fail.
//
// std::jthread's constructor throws std::system_error when the system has no
// thread to give (a process or user limit, no memory for a stack); startThread
// turns that into a Status, so that whoever starts a thread decides what the
// failure means and no exception leaves the unit. Any thread.
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "base/status.h"

// Starts `fn` (with its arguments) on a new std::jthread held in `into`, which
// must not hold a running thread; on failure `into` is left empty.
template <class Fn, class... Args>
Status startThread(std::jthread& into, Fn&& fn, Args&&... args) {
  try {
    into = std::jthread(std::forward<Fn>(fn), std::forward<Args>(args)...);
  } catch (const std::system_error& e) {
    return Status::Error(std::string("cannot start a thread: ") + e.what());
  }
  return Status::OK();
}
