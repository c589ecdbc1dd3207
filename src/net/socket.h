#pragma once
// The program's sockets, the same on every system: a handle (a descriptor on
// POSIX, a SOCKET on Windows), an owner that closes it, IPv4 TCP and UDP
// sockets, a non-blocking connect whose outcome tells a refusal from silence,
// a poll over sockets, sending without a broken-pipe signal, a peek that never
// waits, and the last socket error as a kind.
//
// Every call that makes a socket starts the system's socket library first
// (Winsock on Windows, once per process; nothing elsewhere); startSockets()
// does only that, for code that makes sockets by other means.
// Sockets are made not inherited by child processes.
//
// Thread rule: no state beyond the one-time start; any thread may call these,
// each on sockets it holds. A Socket is used by one thread at a time.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "base/ipv4.h"

namespace net {

#ifdef _WIN32
using SocketHandle = std::uintptr_t;  // a SOCKET
inline constexpr SocketHandle invalidSocket = ~SocketHandle(0);
#else
using SocketHandle = int;
inline constexpr SocketHandle invalidSocket = -1;
#endif

// Starts the socket library; false when it cannot be had. Idempotent.
bool startSockets();

// Makes writing to a connection the peer has closed an error, not a signal
// that ends the process (SIGPIPE ignored on POSIX; Windows has none).
void ignoreBrokenPipe();

// Closes a socket; an invalid handle is left alone.
void closeSocket(SocketHandle s);

// Owns one socket and closes it when it ends. Move-only.
class Socket {
 public:
  Socket() = default;
  explicit Socket(SocketHandle s) : s_(s) {}
  ~Socket() { reset(); }
  Socket(Socket&& o) noexcept : s_(o.release()) {}
  Socket& operator=(Socket&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  SocketHandle get() const { return s_; }
  bool valid() const { return s_ != invalidSocket; }
  explicit operator bool() const { return valid(); }
  SocketHandle release() {
    SocketHandle s = s_;
    s_ = invalidSocket;
    return s;
  }
  void reset(SocketHandle s = invalidSocket) {
    closeSocket(s_);
    s_ = s;
  }

 private:
  SocketHandle s_ = invalidSocket;
};

// What went wrong, as far as callers tell errors apart.
enum class SocketErrorKind { none, wouldBlock, inProgress, refused, interrupted, noBuffers, tooManyOpen, other };
struct SocketError {
  SocketErrorKind kind = SocketErrorKind::none;
  int code = 0;  // errno, or the WSA error code
};
// The calling thread's last socket error (errno; WSAGetLastError on Windows).
SocketError lastSocketError();
// The system's text for an error code.
std::string socketErrorText(int code);

// IPv4 sockets (TCP stream, UDP datagram); invalid when none could be had
// (lastSocketError says why).
Socket openStream(bool nonBlocking = false);
Socket openDatagram(bool nonBlocking = false);
// Switches waiting off (on: the default) or back on.
bool setNonBlocking(SocketHandle s, bool on = true);

// How a socket shares its address when bound.
//   listener: a new listener may take a port whose old connections linger,
//             but never while another socket listens on it (SO_REUSEADDR on
//             POSIX; SO_EXCLUSIVEADDRUSE on Windows, where SO_REUSEADDR
//             would let another program bind the same port).
//   shared:   several sockets (of this and other programs, the system's own
//             responders) bind the same port, as multicast members do
//             (SO_REUSEADDR and SO_REUSEPORT; SO_REUSEADDR on Windows).
enum class AddressReuse { listener, shared };
bool setAddressReuse(SocketHandle s, AddressReuse how);
bool bindTo(SocketHandle s, const IPv4& addr, uint16_t port);
bool listenOn(SocketHandle s, int backlog);
// The port a socket is bound to.
std::optional<uint16_t> localPort(SocketHandle s);
// A connection waiting on a listener (blocking unless the listener is not).
Socket acceptFrom(SocketHandle listener);

// Starts a connection to ip:port. none: connected at once; inProgress: under
// way on a non-blocking socket (wait for writability, then connectOutcome);
// refused: actively refused; any other kind: failed.
SocketError startConnect(SocketHandle s, const IPv4& ip, uint16_t port);
// The outcome of a connection that was under way (the socket's pending
// error): none when made, refused, or another kind.
SocketError connectOutcome(SocketHandle s);

// Poll flags: asked for in `events`, reported in `revents`. pollPeerClosed
// is reported only where pollSeesPeerClose (Linux's POLLRDHUP); elsewhere
// peekInput tells it. pollError, pollHangUp and pollInvalid are always reported.
enum : short {
  pollIn = 1,
  pollOut = 2,
  pollPeerClosed = 4,
  pollError = 8,
  pollHangUp = 16,
  pollInvalid = 32,
};
#ifdef __linux__
inline constexpr bool pollSeesPeerClose = true;
#else
inline constexpr bool pollSeesPeerClose = false;
#endif
struct PollEntry {
  SocketHandle socket = invalidSocket;  // invalid: ignored (revents stays 0)
  short events = 0;
  short revents = 0;
};
// Waits up to timeoutMs (-1: without end) for an event on any entry; returns
// how many entries have one, 0 on time-out, -1 on failure (lastSocketError).
// With no valid entry it only sleeps.
int pollSockets(std::span<PollEntry> entries, int timeoutMs);

// Sends what the socket takes at once (POSIX: without SIGPIPE, and with
// dontWait never waiting; Windows: waits unless the socket is non-blocking).
// Returns the bytes sent, or -1 (lastSocketError).
long sendSome(SocketHandle s, const void* data, size_t len, bool dontWait = false);
// Receives what there is (waits on a blocking socket); 0 at the peer's end, -1 on failure.
long recvSome(SocketHandle s, void* data, size_t len);
// A datagram to to:port; the bytes sent or -1.
long sendTo(SocketHandle s, const void* data, size_t len, const IPv4& to, uint16_t port);
// One datagram (cut to len) and its sender, nothing for a sender that is not
// IPv4; -1 on failure. dontWait as for sendSome.
long recvFrom(SocketHandle s, void* data, size_t len, std::optional<IPv4>& from, bool dontWait = false);
// Asks the system to tell, with each datagram the socket receives, the
// interface it arrived on (IP_PKTINFO); false when it will not.
bool askArrival(SocketHandle s);
// recvFrom, and the index of the interface the datagram arrived on: 0 when
// the system did not tell (askArrival was refused or not made).
long recvFromOn(SocketHandle s, void* data, size_t len, std::optional<IPv4>& from, unsigned& arrivedOn,
                bool dontWait = false);

// What waits on a connection, looked at without taking it and without waiting.
enum class Peeked { data, ended, nothing, failed };
Peeked peekInput(SocketHandle s);

// Ends both directions (or only sending); the peer sees the end.
bool shutdownBoth(SocketHandle s);
bool shutdownSend(SocketHandle s);

}  // namespace net
