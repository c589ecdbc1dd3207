// Sockets on Windows: Winsock's SOCKETs, WSAPoll, WSAGetLastError.
#include "net/socket.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <thread>
#include <vector>

#include "net/socket_os.h"
#include "platform/wide.h"

#include <mswsock.h>

namespace net {

namespace {

SocketErrorKind kindOf(int code) {
  switch (code) {
    case 0: return SocketErrorKind::none;
    case WSAEWOULDBLOCK: return SocketErrorKind::wouldBlock;
    case WSAEINPROGRESS:
    case WSAEALREADY: return SocketErrorKind::inProgress;
    case WSAECONNREFUSED: return SocketErrorKind::refused;
    case WSAEINTR: return SocketErrorKind::interrupted;
    case WSAENOBUFS: return SocketErrorKind::noBuffers;
    case WSAEMFILE: return SocketErrorKind::tooManyOpen;
    default: return SocketErrorKind::other;
  }
}

SocketError errorOf(int code) { return {kindOf(code), code}; }

Socket openSocket(int type, int protocol, bool nonBlocking) {
  if (!startSockets()) return Socket();
  // Not inherited by child processes.
  Socket s(WSASocketW(AF_INET, type, protocol, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT));
  if (!s) return s;
  if (nonBlocking && !setNonBlocking(s.get())) return Socket();
  return s;
}

short toPoll(short e) {
  short out = 0;  // WSAPoll refuses POLLPRI and takes only these in events
  if (e & pollIn) out |= POLLRDNORM;
  if (e & pollOut) out |= POLLWRNORM;
  return out;
}

// WSAPoll reports a peer's end or a failed connect only as POLLHUP or
// POLLERR; POSIX's poll adds what was asked for (a read or write then does
// not wait: it ends or fails), and so does this.
short fromPoll(short asked, short r) {
  short out = 0;
  if (r & (POLLRDNORM | POLLRDBAND)) out |= pollIn;
  if (r & POLLWRNORM) out |= pollOut;
  if (r & (POLLHUP | POLLERR)) out |= asked & (pollIn | pollOut);
  if (r & POLLERR) out |= pollError;
  if (r & POLLHUP) out |= pollHangUp;
  if (r & POLLNVAL) out |= pollInvalid;
  return out;
}

}  // namespace

bool startSockets() {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;  // kept for the life of the process
  }();
  return started;
}

void ignoreBrokenPipe() {}

void closeSocket(SocketHandle s) {
  if (s != invalidSocket) closesocket(native(s));
}

SocketError lastSocketError() { return errorOf(WSAGetLastError()); }

std::string socketErrorText(int code) {
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                     FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string out = n && text ? narrow(std::wstring_view(text, n)) : "socket error " + std::to_string(code);
  if (text) LocalFree(text);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ')) out.pop_back();
  return out;
}

Socket openStream(bool nonBlocking) { return openSocket(SOCK_STREAM, IPPROTO_TCP, nonBlocking); }

Socket openDatagram(bool nonBlocking) {
  Socket s = openSocket(SOCK_DGRAM, IPPROTO_UDP, nonBlocking);
  if (s) {
    // A port-unreachable answer to an earlier datagram would otherwise make
    // the next receive fail with WSAECONNRESET, as if the socket had broken.
    BOOL off = FALSE;
    DWORD got = 0;
    WSAIoctl(native(s.get()), SIO_UDP_CONNRESET, &off, sizeof off, nullptr, 0, &got, nullptr, nullptr);
  }
  return s;
}

bool setNonBlocking(SocketHandle s, bool on) {
  u_long v = on ? 1 : 0;
  return ioctlsocket(native(s), FIONBIO, &v) == 0;
}

bool setAddressReuse(SocketHandle s, AddressReuse how) {
  BOOL one = TRUE;
  // SO_REUSEADDR would let any program bind a listener's port as well.
  const int name = how == AddressReuse::listener ? SO_EXCLUSIVEADDRUSE : SO_REUSEADDR;
  return setOption(s, SOL_SOCKET, name, &one, sizeof one);
}

bool bindTo(SocketHandle s, const IPv4& addr, uint16_t port) {
  sockaddr_in sa = socketAddress(addr, port);
  return bind(native(s), reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
}

bool listenOn(SocketHandle s, int backlog) { return listen(native(s), backlog) == 0; }

std::optional<uint16_t> localPort(SocketHandle s) {
  sockaddr_in sa{};
  int len = sizeof sa;
  if (getsockname(native(s), reinterpret_cast<sockaddr*>(&sa), &len) != 0 || sa.sin_family != AF_INET)
    return std::nullopt;
  return ntohs(sa.sin_port);
}

Socket acceptFrom(SocketHandle listener) {
  // Accepted sockets are not inherited: the listener was made so, and they take its attributes.
  return Socket(accept(native(listener), nullptr, nullptr));
}

SocketError startConnect(SocketHandle s, const IPv4& ip, uint16_t port) {
  sockaddr_in sa = socketAddress(ip, port);
  if (connect(native(s), reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) return {};
  SocketError e = lastSocketError();
  // A non-blocking connect under way says "would block" here.
  if (e.kind == SocketErrorKind::wouldBlock) e.kind = SocketErrorKind::inProgress;
  return e;
}

SocketError connectOutcome(SocketHandle s) {
  int err = 0;
  int len = sizeof err;
  if (getsockopt(native(s), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) != 0) return lastSocketError();
  return errorOf(err);
}

int pollSockets(std::span<PollEntry> entries, int timeoutMs) {
  // WSAPoll does not skip invalid entries as poll skips negative ones, and
  // refuses an empty set: only the valid ones are handed over.
  std::vector<WSAPOLLFD> p;
  std::vector<size_t> at;
  for (size_t i = 0; i < entries.size(); ++i) {
    entries[i].revents = 0;
    if (entries[i].socket == invalidSocket) continue;
    p.push_back({native(entries[i].socket), toPoll(entries[i].events), 0});
    at.push_back(i);
  }
  if (p.empty()) {
    if (timeoutMs < 0) {  // nothing could ever wake the wait
      WSASetLastError(WSAEINVAL);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
    return 0;
  }
  const int n = WSAPoll(p.data(), static_cast<ULONG>(p.size()), timeoutMs);
  if (n > 0)
    for (size_t k = 0; k < p.size(); ++k) entries[at[k]].revents = fromPoll(entries[at[k]].events, p[k].revents);
  return n == SOCKET_ERROR ? -1 : n;
}

long sendSome(SocketHandle s, const void* data, size_t len, bool) {
  const int n = send(native(s), static_cast<const char*>(data), static_cast<int>(std::min<size_t>(len, INT_MAX)), 0);
  return n == SOCKET_ERROR ? -1 : n;
}

long recvSome(SocketHandle s, void* data, size_t len) {
  const int n = recv(native(s), static_cast<char*>(data), static_cast<int>(std::min<size_t>(len, INT_MAX)), 0);
  return n == SOCKET_ERROR ? -1 : n;
}

long sendTo(SocketHandle s, const void* data, size_t len, const IPv4& to, uint16_t port) {
  sockaddr_in sa = socketAddress(to, port);
  const int n = sendto(native(s), static_cast<const char*>(data), static_cast<int>(std::min<size_t>(len, INT_MAX)), 0,
                       reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  return n == SOCKET_ERROR ? -1 : n;
}

long recvFrom(SocketHandle s, void* data, size_t len, std::optional<IPv4>& from, bool) {
  sockaddr_in sa{};
  int fl = sizeof sa;
  const int n = recvfrom(native(s), static_cast<char*>(data), static_cast<int>(std::min<size_t>(len, INT_MAX)), 0,
                         reinterpret_cast<sockaddr*>(&sa), &fl);
  from.reset();
  // A datagram longer than the buffer arrives cut, as on POSIX.
  if (n == SOCKET_ERROR && WSAGetLastError() != WSAEMSGSIZE) return -1;
  if (sa.sin_family == AF_INET) std::memcpy(from.emplace().data(), &sa.sin_addr, 4);
  return n == SOCKET_ERROR ? static_cast<long>(len) : n;
}

bool askArrival(SocketHandle s) {
  const DWORD on = 1;
  return setsockopt(native(s), IPPROTO_IP, IP_PKTINFO, reinterpret_cast<const char*>(&on), sizeof on) == 0;
}

namespace {

// WSARecvMsg is reached through a pointer the socket layer hands out, the
// same for every datagram socket: asked once, with the first socket.
LPFN_WSARECVMSG recvMsgOf(SOCKET s) {
  static const LPFN_WSARECVMSG fn = [s] {
    GUID id = WSAID_WSARECVMSG;
    LPFN_WSARECVMSG f = nullptr;
    DWORD got = 0;
    if (WSAIoctl(s, SIO_GET_EXTENSION_FUNCTION_POINTER, &id, sizeof id, &f, sizeof f, &got, nullptr, nullptr) != 0)
      return LPFN_WSARECVMSG(nullptr);
    return f;
  }();
  return fn;
}

}  // namespace

long recvFromOn(SocketHandle s, void* data, size_t len, std::optional<IPv4>& from, unsigned& arrivedOn, bool dontWait) {
  arrivedOn = 0;
  const LPFN_WSARECVMSG recvMsg = recvMsgOf(native(s));
  if (!recvMsg) return recvFrom(s, data, len, from, dontWait);
  sockaddr_in sa{};
  WSABUF buf{static_cast<ULONG>(std::min<size_t>(len, ULONG_MAX)), static_cast<char*>(data)};
  alignas(WSACMSGHDR) char control[WSA_CMSG_SPACE(sizeof(IN_PKTINFO))];
  WSAMSG m{};
  m.name = reinterpret_cast<sockaddr*>(&sa);
  m.namelen = sizeof sa;
  m.lpBuffers = &buf;
  m.dwBufferCount = 1;
  m.Control = {sizeof control, control};
  DWORD n = 0;
  from.reset();
  // A datagram longer than the buffer arrives cut, as on POSIX.
  if (recvMsg(native(s), &m, &n, nullptr, nullptr) == SOCKET_ERROR) {
    if (WSAGetLastError() != WSAEMSGSIZE) return -1;
    n = buf.len;
  }
  if (sa.sin_family == AF_INET) std::memcpy(from.emplace().data(), &sa.sin_addr, 4);
  for (WSACMSGHDR* c = WSA_CMSG_FIRSTHDR(&m); c; c = WSA_CMSG_NXTHDR(&m, c)) {
    if (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_PKTINFO) continue;
    IN_PKTINFO info;
    std::memcpy(&info, WSA_CMSG_DATA(c), sizeof info);
    arrivedOn = static_cast<unsigned>(info.ipi_ifindex);
  }
  return static_cast<long>(n);
}

Peeked peekInput(SocketHandle s) {
  if (s == invalidSocket) return Peeked::failed;
  // There is no MSG_DONTWAIT, and a peek of a blocking socket whose bytes
  // another thread takes first would wait: nothing is received here. Bytes
  // waiting are counted; the peer's end shows as a hang-up.
  WSAPOLLFD p{native(s), POLLRDNORM, 0};
  const int n = WSAPoll(&p, 1, 0);
  if (n == SOCKET_ERROR || (p.revents & (POLLNVAL | POLLERR))) return Peeked::failed;
  if (n == 0) return Peeked::nothing;
  u_long waiting = 0;
  if (ioctlsocket(native(s), FIONREAD, &waiting) != 0) return Peeked::failed;
  if (waiting > 0) return Peeked::data;
  return p.revents & POLLHUP ? Peeked::ended : Peeked::nothing;
}

bool shutdownBoth(SocketHandle s) { return shutdown(native(s), SD_BOTH) == 0; }
bool shutdownSend(SocketHandle s) { return shutdown(native(s), SD_SEND) == 0; }

}  // namespace net
