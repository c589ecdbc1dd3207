#pragma once
// Ties a cancellation context to the lifetime of one HTTP request: the
// context is cancelled when the time limit has passed or when the client has
// closed its connection. The watch ends when the object is destroyed.
#include <chrono>
#include <httplib.h>
#include <thread>

#include "scan/cancel.h"

class RequestLifetime {
 public:
  RequestLifetime(const httplib::Request& req, CancelContext& ctx, std::chrono::milliseconds limit);
  ~RequestLifetime();
  RequestLifetime(const RequestLifetime&) = delete;
  RequestLifetime& operator=(const RequestLifetime&) = delete;

 private:
  void watch();
  bool clientGone(short revents) const;

  CancelContext& ctx_;
  CancelContext stop_;
  int sock_;
  std::chrono::steady_clock::time_point deadline_;
  std::thread thread_;
};

// The descriptor of the connection a request came in on (the socket whose two
// ends are the request's local and remote address), or -1.
int requestSocket(const httplib::Request& req);
