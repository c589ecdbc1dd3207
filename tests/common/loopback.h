#pragma once
// TCP sockets on 127.0.0.1 for tests: listening, connecting, sending all of a
// text, and watching a connection for what the peer sends or whether it closed.
// Thread rule: no shared state; any thread may call these, each on descriptors
// it holds. A Socket is owned by one thread at a time.
#include <chrono>
#include <string>
// The socket calls tests make on what these return (send, recv, shutdown;
// closeSocket for close, which on Windows takes no socket).
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include "net/socket.h"

using net::closeSocket;
using SocketFd = net::SocketHandle;  // a descriptor; a SOCKET on Windows (invalid: net::invalidSocket)

// A listening socket on 127.0.0.1 at a port the system picks; returns the
// socket (invalid on failure) and sets port.
SocketFd loopbackListener(int& port, int backlog = 16);

// A connection to 127.0.0.1:port; invalid when it fails. A non-blocking socket is
// returned with its connection under way.
SocketFd loopbackConnect(int port, bool nonBlocking = false);

// A blocking connection to 127.0.0.1:port made within `limit`, or an invalid one.
SocketFd connectWithin(int port, std::chrono::milliseconds limit);

// Sends all of `s` on a connected socket; false when the connection broke first.
bool sendAll(SocketFd fd, const std::string& s);

// Sends all of `s` (at most a segment's worth, about 64 KiB on loopback)
// and ends the sending side: where the system can cork a socket (Linux) the
// end goes in one segment with the last bytes, so the peer reads them
// together. False when something failed.
bool sendAndEnd(SocketFd fd, const std::string& s);

// Everything the peer sends until it closes, or until `limit` passes.
std::string readAll(SocketFd fd, std::chrono::milliseconds limit);

// Waits until `until` for the peer to send or close. Returns false when the
// connection has ended (anything it sent first is added to `got`).
bool stillOpen(SocketFd fd, std::chrono::steady_clock::time_point until, std::string& got);

// A socket closed when the object ends.
struct Socket {
  SocketFd fd = net::invalidSocket;
  explicit Socket(SocketFd f = net::invalidSocket) : fd(f) {}
  Socket(Socket&& o) noexcept : fd(o.fd) { o.fd = net::invalidSocket; }
  Socket& operator=(Socket&&) = delete;
  ~Socket();
};
