#include "sweep/knock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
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

}  // namespace

int startKnock(const IPv4& ip, int port, KnockOutcome& outcome) {
  outcome = KnockOutcome::silent;
  if (port <= 0 || port > 65535) return -1;
#ifdef SOCK_NONBLOCK
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
#else
  int fd = socket(AF_INET, SOCK_STREAM, 0);  // systems without the socket flags (macOS)
  if (fd < 0) return -1;
  if (fcntl(fd, F_SETFD, FD_CLOEXEC) != 0 || fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK) != 0) {
    close(fd);
    return -1;
  }
#endif
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  std::memcpy(&sa.sin_addr, ip.data(), 4);
  if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) {
    outcome = KnockOutcome::accepted;
  } else if (errno == EINPROGRESS) {
    return fd;
  } else {
    outcome = classify(errno);
  }
  close(fd);
  return -1;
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

KnockResult knock(CancelContext& ctx, const IPv4& ip, int port,
                  std::chrono::milliseconds timeout) {
  auto start = std::chrono::steady_clock::now();
  KnockOutcome o = KnockOutcome::silent;
  auto returned = start;
  if (!ctx.cancelled()) {
    int fd = startKnock(ip, port, o);
    if (fd >= 0) {
      bool ready = false;
      auto deadline = start + timeout;
      for (;;) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;  // timed out
        pollfd p[2] = {{fd, POLLOUT, 0}, {ctx.fd(), POLLIN, 0}};
        int n = poll(p, ctx.fd() >= 0 ? 2 : 1, static_cast<int>(left.count()));
        if (n < 0 && errno != EINTR) break;
        if (n <= 0) continue;  // re-check the deadline (poll may wake a little early)
        if (ctx.fd() >= 0 && (p[1].revents & POLLIN)) break;  // cancelled
        if (p[0].revents) {
          ready = true;
          break;
        }
      }
      returned = std::chrono::steady_clock::now();
      o = finishKnock(fd, ready);
    } else {
      returned = std::chrono::steady_clock::now();
    }
  }
  KnockResult r;
  r.elapsed = returned - start;
  r.accepted = o == KnockOutcome::accepted;
  r.answered = o != KnockOutcome::silent;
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
