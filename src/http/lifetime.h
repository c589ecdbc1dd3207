#pragma once
// Ties a cancellation context to the lifetime of one HTTP request: the
// context is cancelled when the time limit has passed or when the client has
// closed its connection. The watch ends when the object is destroyed.
//
// The connection's descriptor must stay open while the object lives: the
// server keeps a connection whose request is being answered open (a slow
// handler's connection waits suspended, untouched).
//
// Thread rule: made and destroyed by the thread that answers the request;
// the watch runs on a thread the object owns and joins.
#include <chrono>
#include <thread>

#include "base/cancel.h"
#include "net/socket.h"
#include "net/waker.h"

class RequestLifetime {
 public:
  // socket: the request's connection, or an invalid one to keep only the time limit.
  RequestLifetime(net::SocketHandle socket, CancelContext& ctx, std::chrono::milliseconds limit);
  ~RequestLifetime();
  RequestLifetime(const RequestLifetime&) = delete;
  RequestLifetime& operator=(const RequestLifetime&) = delete;

 private:
  void watch();
  bool clientGone(short revents) const;

  CancelContext& ctx_;
  CancelContext stop_;
  // Readable once stop_ is cancelled. Made and destroyed by the thread that
  // cancels stop_, never while the watch runs: a stop callback removed on
  // one thread while it runs on another may wait for ever with some
  // standard libraries (MinGW's GCC 12).
  const net::StopWaker stopped_;
  const net::SocketHandle sock_;
  const std::chrono::steady_clock::time_point deadline_;
  std::jthread thread_;  // the watch; joined by the destructor
};
