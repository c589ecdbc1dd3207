#pragma once
// TCP sockets on 127.0.0.1 for tests: listening, connecting, sending all of a
// text, and watching a connection for what the peer sends or whether it closed.
// Thread rule: no shared state; any thread may call these, each on descriptors
// it holds. A Socket is owned by one thread at a time.
#include <chrono>
#include <string>
// The socket calls tests make on what these return (send, recv, shutdown, close).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// A listening socket on 127.0.0.1 at a port the system picks; returns the
// descriptor (-1 on failure) and sets port.
int loopbackListener(int& port, int backlog = 16);

// A connection to 127.0.0.1:port; -1 when it fails. A non-blocking socket is
// returned with its connection under way.
int loopbackConnect(int port, bool nonBlocking = false);

// A blocking connection to 127.0.0.1:port made within `limit`, or -1.
int connectWithin(int port, std::chrono::milliseconds limit);

// Sends all of `s` on a connected socket; false when the connection broke first.
bool sendAll(int fd, const std::string& s);

// Sends all of `s` (at most a segment's worth, about 64 KiB on loopback)
// and ends the sending side: the end goes in one segment with the last
// bytes, so the peer reads them together. False when something failed.
bool sendAndEnd(int fd, const std::string& s);

// Everything the peer sends until it closes, or until `limit` passes.
std::string readAll(int fd, std::chrono::milliseconds limit);

// Waits until `until` for the peer to send or close. Returns false when the
// connection has ended (anything it sent first is added to `got`).
bool stillOpen(int fd, std::chrono::steady_clock::time_point until, std::string& got);

// A socket closed when the object ends.
struct Socket {
  int fd = -1;
  explicit Socket(int f = -1) : fd(f) {}
  Socket(Socket&& o) noexcept : fd(o.fd) { o.fd = -1; }
  Socket& operator=(Socket&&) = delete;
  ~Socket();
};
