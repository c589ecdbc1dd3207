#pragma once
// Something a poll over sockets can wait on to be woken from another thread:
// an eventfd on Linux, a pipe's read end on other POSIX systems, and on
// Windows (whose WSAPoll takes only sockets) a loopback UDP socket that sends
// itself a datagram.
//
// A Waker becomes readable on wake() and stays so until drain(). A StopWaker
// follows a stop token: readable once a stop is requested (at once when one
// was requested before it was made), for good; it is never drained.
// When the system gives no descriptor, handle() is invalid: the waiter then
// looks for the stop itself now and then.
//
// Thread rule: wake() may be called from any thread; handle() and drain() by
// the owner. A StopWaker's stop may be requested from any thread.
#include <functional>
#include <optional>
#include <stop_token>

#include "net/socket.h"

namespace net {

class Waker {
 public:
  Waker();
  ~Waker();
  Waker(const Waker&) = delete;
  Waker& operator=(const Waker&) = delete;

  // What to poll for pollIn; invalid when none could be had.
  SocketHandle handle() const { return read_; }
  void wake();
  void drain();

 private:
  SocketHandle read_ = invalidSocket;   // polled
  SocketHandle write_ = invalidSocket;  // written by wake(); the same as read_ but for a pipe
};

class StopWaker {
 public:
  explicit StopWaker(std::stop_token stop);
  StopWaker(const StopWaker&) = delete;
  StopWaker& operator=(const StopWaker&) = delete;

  SocketHandle handle() const { return waker_.handle(); }

 private:
  Waker waker_;  // made before the callback, which may run in the constructor
  std::stop_callback<std::function<void()>> wakeOnStop_;
};

}  // namespace net
