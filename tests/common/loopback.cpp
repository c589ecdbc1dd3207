#include "loopback.h"

#include <optional>
#ifndef _WIN32
#include <netinet/tcp.h>
#endif

namespace {

constexpr IPv4 loopback{127, 0, 0, 1};

}  // namespace

SocketFd loopbackListener(int& port, int backlog) {
  net::Socket s = net::openStream();
  if (!s || !net::bindTo(s.get(), loopback, 0) || !net::listenOn(s.get(), backlog)) return net::invalidSocket;
  const std::optional<uint16_t> bound = net::localPort(s.get());
  if (!bound) return net::invalidSocket;
  port = *bound;
  return s.release();
}

SocketFd loopbackConnect(int port, bool nonBlocking) {
  net::Socket s = net::openStream(nonBlocking);
  if (!s) return net::invalidSocket;
  const net::SocketError e = net::startConnect(s.get(), loopback, static_cast<uint16_t>(port));
  if (e.kind != net::SocketErrorKind::none && !nonBlocking) return net::invalidSocket;
  return s.release();
}

SocketFd connectWithin(int port, std::chrono::milliseconds limit) {
  net::Socket s(loopbackConnect(port, true));
  if (!s) return net::invalidSocket;
  net::PollEntry p{s.get(), net::pollOut, 0};
  if (net::pollSockets({&p, 1}, static_cast<int>(limit.count())) != 1 ||
      net::connectOutcome(s.get()).kind != net::SocketErrorKind::none)
    return net::invalidSocket;
  net::setNonBlocking(s.get(), false);
  return s.release();
}

bool sendAll(SocketFd fd, const std::string& s) {
  size_t off = 0;
  while (off < s.size()) {
    long n = net::sendSome(fd, s.data() + off, s.size() - off);
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

bool sendAndEnd(SocketFd fd, const std::string& s) {
#ifdef TCP_CORK
  int on = 1;
  // Corked, the last bytes wait for the end and leave with it.
  if (setsockopt(fd, IPPROTO_TCP, TCP_CORK, &on, sizeof on) != 0) return false;
#endif
  return sendAll(fd, s) && net::shutdownSend(fd);
}

std::string readAll(SocketFd fd, std::chrono::milliseconds limit) {
  std::string out;
  auto until = std::chrono::steady_clock::now() + limit;
  char buf[4096];
  while (std::chrono::steady_clock::now() < until) {
    net::PollEntry p{fd, net::pollIn, 0};
    if (net::pollSockets({&p, 1}, 100) <= 0) continue;  // looks at the clock every 100 ms
    long n = net::recvSome(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n > 0) out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

bool stillOpen(SocketFd fd, std::chrono::steady_clock::time_point until, std::string& got) {
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return true;
    net::PollEntry p{fd, short(net::pollIn | net::pollPeerClosed), 0};
    if (net::pollSockets({&p, 1}, static_cast<int>(left.count())) <= 0) continue;
    if (net::peekInput(fd) == net::Peeked::nothing) continue;
    char buf[4096];
    long n = net::recvSome(fd, buf, sizeof buf);  // something is there: it does not wait
    if (n == 0) return false;
    if (n < 0) {
      net::SocketErrorKind k = net::lastSocketError().kind;
      if (k != net::SocketErrorKind::wouldBlock && k != net::SocketErrorKind::interrupted) return false;
    }
    if (n > 0) got.append(buf, static_cast<size_t>(n));
  }
}

Socket::~Socket() { net::closeSocket(fd); }
