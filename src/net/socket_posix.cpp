// Sockets on POSIX systems: descriptors, poll, errno.
#include "net/socket.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <mutex>
#include <unistd.h>
#include <vector>

#include "net/socket_os.h"

namespace net {

namespace {

#ifdef MSG_NOSIGNAL
constexpr int noSignal = MSG_NOSIGNAL;
#else
constexpr int noSignal = 0;  // the socket carries SO_NOSIGPIPE instead
#endif

SocketErrorKind kindOf(int code) {
  switch (code) {
    case 0: return SocketErrorKind::none;
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
      return SocketErrorKind::wouldBlock;
    case EINPROGRESS: return SocketErrorKind::inProgress;
    case ECONNREFUSED: return SocketErrorKind::refused;
    case EINTR: return SocketErrorKind::interrupted;
    case ENOBUFS: return SocketErrorKind::noBuffers;
    case EMFILE:
    case ENFILE: return SocketErrorKind::tooManyOpen;
    default: return SocketErrorKind::other;
  }
}

SocketError errorOf(int code) { return {kindOf(code), code}; }

Socket openSocket(int type, bool nonBlocking) {
#ifdef SOCK_CLOEXEC
  int fd = socket(AF_INET, type | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0), 0);
  if (fd < 0) return Socket();
  Socket s(fd);
#else
  int fd = socket(AF_INET, type, 0);  // systems without the socket flags (macOS)
  if (fd < 0) return Socket();
  Socket s(fd);
  if (fcntl(fd, F_SETFD, FD_CLOEXEC) != 0 || (nonBlocking && !setNonBlocking(fd))) return Socket();
#endif
#ifdef SO_NOSIGPIPE
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof one);
#endif
  return s;
}

// Our poll flags and the system's, one for one.
constexpr struct {
  short ours, system;
} pollFlags[] = {
    {pollIn, POLLIN}, {pollOut, POLLOUT}, {pollError, POLLERR}, {pollHangUp, POLLHUP}, {pollInvalid, POLLNVAL},
#ifdef POLLRDHUP
    {pollPeerClosed, POLLRDHUP},
#endif
};

short toPoll(short e) {
  short out = 0;
  for (const auto& f : pollFlags)
    if (e & f.ours) out |= f.system;  // the error flags are ignored in events
  return out;
}

short fromPoll(short r) {
  short out = 0;
  for (const auto& f : pollFlags)
    if (r & f.system) out |= f.ours;
  return out;
}

}  // namespace

bool startSockets() { return true; }

void ignoreBrokenPipe() {
  static std::once_flag once;
  std::call_once(once, [] { signal(SIGPIPE, SIG_IGN); });
}

void closeSocket(SocketHandle s) {
  if (s >= 0) close(s);
}

SocketError lastSocketError() { return errorOf(errno); }

std::string socketErrorText(int code) { return std::strerror(code); }

Socket openStream(bool nonBlocking) { return openSocket(SOCK_STREAM, nonBlocking); }
Socket openDatagram(bool nonBlocking) { return openSocket(SOCK_DGRAM, nonBlocking); }

bool setNonBlocking(SocketHandle s, bool on) {
  const int flags = fcntl(s, F_GETFL);
  return flags >= 0 && fcntl(s, F_SETFL, on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK) == 0;
}

bool setAddressReuse(SocketHandle s, AddressReuse how) {
  int one = 1;
  if (setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) return false;
  if (how == AddressReuse::listener) return true;  // never SO_REUSEPORT: no two listeners share a port
  return setsockopt(s, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one) == 0;
}

bool bindTo(SocketHandle s, const IPv4& addr, uint16_t port) {
  sockaddr_in sa = socketAddress(addr, port);
  return bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
}

bool listenOn(SocketHandle s, int backlog) { return listen(s, backlog) == 0; }

std::optional<uint16_t> localPort(SocketHandle s) {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  if (getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len) != 0 || sa.sin_family != AF_INET) return std::nullopt;
  return ntohs(sa.sin_port);
}

Socket acceptFrom(SocketHandle listener) {
#ifdef SOCK_CLOEXEC
  return Socket(accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
#else
  Socket s(accept(listener, nullptr, nullptr));
  if (s) fcntl(s.get(), F_SETFD, FD_CLOEXEC);
  return s;
#endif
}

SocketError startConnect(SocketHandle s, const IPv4& ip, uint16_t port) {
  sockaddr_in sa = socketAddress(ip, port);
  if (connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) return {};
  return lastSocketError();
}

SocketError connectOutcome(SocketHandle s) {
  int err = 0;
  socklen_t len = sizeof err;
  if (getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return lastSocketError();
  return errorOf(err);
}

int pollSockets(std::span<PollEntry> entries, int timeoutMs) {
  std::vector<pollfd> p(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) p[i] = {entries[i].socket, toPoll(entries[i].events), 0};
  const int n = poll(p.data(), p.size(), timeoutMs);  // poll skips negative descriptors
  for (size_t i = 0; i < entries.size(); ++i) entries[i].revents = n > 0 ? fromPoll(p[i].revents) : 0;
  return n;
}

long sendSome(SocketHandle s, const void* data, size_t len, bool dontWait) {
  return send(s, data, len, noSignal | (dontWait ? MSG_DONTWAIT : 0));
}

long recvSome(SocketHandle s, void* data, size_t len) { return recv(s, data, len, 0); }

long sendTo(SocketHandle s, const void* data, size_t len, const IPv4& to, uint16_t port) {
  sockaddr_in sa = socketAddress(to, port);
  return sendto(s, data, len, noSignal, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
}

long recvFrom(SocketHandle s, void* data, size_t len, std::optional<IPv4>& from, bool dontWait) {
  sockaddr_in sa{};
  socklen_t fl = sizeof sa;
  const long n = recvfrom(s, data, len, dontWait ? MSG_DONTWAIT : 0, reinterpret_cast<sockaddr*>(&sa), &fl);
  from.reset();
  if (n >= 0 && sa.sin_family == AF_INET) std::memcpy(from.emplace().data(), &sa.sin_addr, 4);
  return n;
}

bool askArrival(SocketHandle s) {
  const int on = 1;
  return setsockopt(s, IPPROTO_IP, IP_PKTINFO, &on, sizeof on) == 0;
}

long recvFromOn(SocketHandle s, void* data, size_t len, std::optional<IPv4>& from, unsigned& arrivedOn,
                bool dontWait) {
  sockaddr_in sa{};
  iovec io{data, len};
  alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(in_pktinfo))];
  msghdr m{};
  m.msg_name = &sa;
  m.msg_namelen = sizeof sa;
  m.msg_iov = &io;
  m.msg_iovlen = 1;
  m.msg_control = control;
  m.msg_controllen = sizeof control;
  const long n = recvmsg(s, &m, dontWait ? MSG_DONTWAIT : 0);
  from.reset();
  arrivedOn = 0;
  if (n < 0) return n;
  if (sa.sin_family == AF_INET) std::memcpy(from.emplace().data(), &sa.sin_addr, 4);
  for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c)) {
    if (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_PKTINFO) continue;
    in_pktinfo info;
    std::memcpy(&info, CMSG_DATA(c), sizeof info);
    arrivedOn = static_cast<unsigned>(info.ipi_ifindex);
  }
  return n;
}

Peeked peekInput(SocketHandle s) {
  if (s < 0) return Peeked::failed;
  char c;
  const ssize_t r = recv(s, &c, 1, MSG_PEEK | MSG_DONTWAIT);
  if (r > 0) return Peeked::data;
  if (r == 0) return Peeked::ended;
  const SocketErrorKind k = lastSocketError().kind;
  return k == SocketErrorKind::wouldBlock || k == SocketErrorKind::interrupted ? Peeked::nothing : Peeked::failed;
}

bool shutdownBoth(SocketHandle s) { return shutdown(s, SHUT_RDWR) == 0; }
bool shutdownSend(SocketHandle s) { return shutdown(s, SHUT_WR) == 0; }

}  // namespace net
