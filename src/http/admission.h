#pragma once
// Which connections the server keeps, and how long a request head may take.
//
// The server enters every connection when it starts and leaves it when it
// closes; in between the connection is waiting for a request head (fresh,
// never having sent one; or idle, after an answer) or busy with a request.
// A waiting connection is cut once its head is late: headTimeout after it
// started or after its last answer, busyHeadTimeout while more than half of
// `capacity` connections are open (a client that means it sends its head at
// once). When a connection starts while the server is full (capacity less a
// sixteenth), the oldest fresh connection is cut to make room, else the idle
// one that waited longest; a busy connection is never cut here. So a crowd of
// connections that never finish a head cannot keep a genuine request out,
// and the page's kept-alive connection, which has sent whole heads, goes last.
//
// Cutting shuts the socket down; the server library sees the end and closes
// the connection. The descriptor is valid while its entry is here, since the
// library tells of a close (leave) before it closes the descriptor.
//
// connectionsWithin splits a process's descriptor limit between the
// server's connections and the rest (see there).
//
// Thread rule: every member may be called from any thread; one mutex guards
// the table. A Ticket belongs to its connection and is used by the threads
// that serve it.
#include <chrono>
#include <cstddef>
#include <list>
#include <mutex>

#include "net/socket.h"

namespace http {

// The connections the server may hold within a limit of `descriptors` open
// descriptors. Kept apart first: 32 for the process itself (standard
// streams, the listener, the server threads' event and wake descriptors,
// the files that answers and uploads hold open); then half of the rest, at
// most 512, for scans (200 knocks in flight, web probes and description
// fetches with a socket, libcurl's wake pair and a stop waker each, the listeners' sockets
// on every local network, the device check's knocks). The server takes what
// remains, at least 16 and at most 4096.
unsigned connectionsWithin(size_t descriptors);

class Admission {
 public:
  using Clock = std::chrono::steady_clock;

  struct Limits {
    size_t capacity = 4096;  // connections the library is allowed at most
    std::chrono::milliseconds headTimeout{10000};
    std::chrono::milliseconds busyHeadTimeout{3000};
  };

  enum class State { fresh, idle, busy, cut };
  struct Conn {
    net::SocketHandle fd = net::invalidSocket;
    Clock::time_point since;  // start of the connection, or end of its last answer
    State state = State::fresh;
  };
  // A connection's place in the table, from enter to leave.
  struct Ticket {
    std::list<Conn>::iterator at;
  };

  explicit Admission(const Limits& limits);
  Admission(const Admission&) = delete;
  Admission& operator=(const Admission&) = delete;

  // A connection has started: when the server is full, another is cut first.
  Ticket* enter(net::SocketHandle fd, Clock::time_point now = Clock::now());
  // It is closing (its descriptor still open): forgets it; deletes `t`.
  void leave(Ticket* t);
  // Its request head has arrived; it is busy until requestEnded.
  void requestBegan(Ticket* t);
  // Its answer has gone out: it waits for the next head from `now`.
  void requestEnded(Ticket* t, Clock::time_point now = Clock::now());
  // Cuts every waiting connection whose head is late at `now`; how many.
  size_t cutLate(Clock::time_point now = Clock::now());

  size_t open() const;  // entered and not yet left, cut ones included
  size_t full() const { return full_; }

 private:
  std::list<Conn>& listOf(State s);
  void move(Ticket* t, State to);
  void cut(std::list<Conn>& from);  // its oldest
  size_t count() const;             // open(), with mu_ held

  const Limits limits_;
  const size_t full_;  // open connections at which the next one makes room

  mutable std::mutex mu_;
  // Each list is in the order its members got their `since`, oldest first.
  std::list<Conn> fresh_, idle_, busy_, cut_;  // guarded by mu_
};

}  // namespace http
