#include "sweep/knock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/cancel.h"

namespace {

KnockOutcome classify(int err) {
  if (err == 0) return KnockOutcome::accepted;
  if (err == ECONNREFUSED) return KnockOutcome::refused;
  return KnockOutcome::silent;
}

// A non-blocking, close-on-exec TCP socket, or nothing.
std::optional<int> streamSocket() {
#ifdef SOCK_NONBLOCK
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
#else
  int fd = socket(AF_INET, SOCK_STREAM, 0);  // systems without the socket flags (macOS)
  if (fd < 0) return std::nullopt;
  if (fcntl(fd, F_SETFD, FD_CLOEXEC) != 0 || fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK) != 0) {
    close(fd);
    return std::nullopt;
  }
#endif
  return fd;
}

}  // namespace

KnockStart startKnock(const IPv4& ip, int port) {
  if (port <= 0 || port > 65535) return KnockOutcome::silent;
  const std::optional<int> fd = streamSocket();
  if (!fd) return KnockOutcome::unmade;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  std::memcpy(&sa.sin_addr, ip.data(), 4);
  KnockOutcome outcome = KnockOutcome::accepted;
  if (connect(*fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    if (errno == EINPROGRESS) return KnockPending{*fd};
    outcome = classify(errno);
  }
  close(*fd);
  return outcome;
}

KnockOutcome finishKnock(int fd, bool ready) {
  KnockOutcome out = KnockOutcome::silent;
  if (ready) {
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    out = classify(err);
  }
  close(fd);
  return out;
}

namespace {

// Waits until `fd` becomes writable (true), the deadline passes or the
// context is cancelled (false).
bool awaitWritable(CancelContext& ctx, int fd, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;  // timed out
    pollfd p[2] = {{fd, POLLOUT, 0}, {ctx.fd(), POLLIN, 0}};
    int n = poll(p, ctx.fd() >= 0 ? 2 : 1, static_cast<int>(left.count()));
    if (n < 0 && errno != EINTR) return false;
    if (n <= 0) continue;  // re-check the deadline (poll may wake a little early)
    if (ctx.fd() >= 0 && (p[1].revents & POLLIN)) return false;  // cancelled
    if (p[0].revents) return true;
  }
}

}  // namespace

KnockResult knock(CancelContext& ctx, const IPv4& ip, int port, std::chrono::milliseconds timeout) {
  const auto start = std::chrono::steady_clock::now();
  KnockOutcome o = KnockOutcome::silent;
  auto returned = start;
  if (!ctx.cancelled()) {
    KnockStart started = startKnock(ip, port);
    if (const auto* pending = std::get_if<KnockPending>(&started)) {
      const bool ready = awaitWritable(ctx, pending->fd, start + timeout);
      returned = std::chrono::steady_clock::now();
      o = finishKnock(pending->fd, ready);
    } else {
      returned = std::chrono::steady_clock::now();
      o = std::get<KnockOutcome>(started);
    }
  }
  KnockResult r;
  r.elapsed = returned - start;
  r.accepted = o == KnockOutcome::accepted;
  r.answered = o == KnockOutcome::accepted || o == KnockOutcome::refused;
  return r;
}

PortInfo portKind(int port) {
  switch (port) {
    case 22: return {"", "SSH"};
    case 23: return {"", "Telnet"};
    case 80: return {"", "Web (HTTP)"};
    case 443: return {"", "Web (HTTPS)"};
    case 554: return {"Camera", "RTSP video"};
    case 5960: return {"NDI", "NDI messaging"};
    case 8080: return {"", "Web (HTTP)"};
    case 9100: return {"Printer", "Raw printing"};
    default: return {};
  }
}
