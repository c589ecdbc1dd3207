#pragma once
// An httplib server for tests, on 127.0.0.1 at a port the system picks,
// served on a thread of its own. The server is stopped and the thread joined
// when the object ends, also when a failed assertion leaves the test early.
// Set up routes on `server` before calling start.
#include <chrono>
#include <httplib.h>
#include <thread>

struct ServedOnLoopback {
  httplib::Server server;
  int port = 0;

  // False when no port could be bound.
  bool start() {
    port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0) return false;
    thread_ = std::jthread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return true;
  }
  ~ServedOnLoopback() { server.stop(); }

 private:
  std::jthread thread_;  // declared last: joined before the server is destroyed
};
