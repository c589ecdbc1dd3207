#include "sweep/knock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "scan/cancel.h"

namespace {

enum class Outcome { accepted, refused, silent };

Outcome classify(int err) {
  if (err == 0) return Outcome::accepted;
  if (err == ECONNREFUSED) return Outcome::refused;
  return Outcome::silent;
}

// Sets `returned` to the moment the connection attempt ended, before the close.
Outcome attempt(CancelContext& ctx, const std::array<uint8_t, 4>& ip, int port,
                std::chrono::milliseconds timeout, std::chrono::steady_clock::time_point& returned) {
  returned = std::chrono::steady_clock::now();
  if (ctx.cancelled() || port <= 0 || port > 65535) return Outcome::silent;
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return Outcome::silent;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  std::memcpy(&sa.sin_addr, ip.data(), 4);

  Outcome out = Outcome::silent;
  if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) {
    out = Outcome::accepted;
  } else if (errno != EINPROGRESS) {
    out = classify(errno);
  } else {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;  // timed out
      pollfd p[2] = {{fd, POLLOUT, 0}, {ctx.fd(), POLLIN, 0}};
      int n = poll(p, ctx.fd() >= 0 ? 2 : 1, static_cast<int>(left.count()));
      if (n < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (n == 0) continue;  // re-check the deadline (poll may wake a little early)
      if (ctx.fd() >= 0 && (p[1].revents & POLLIN)) break;  // cancelled
      if (p[0].revents) {
        int err = 0;
        socklen_t len = sizeof err;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
        out = classify(err);
        break;
      }
    }
  }
  returned = std::chrono::steady_clock::now();
  close(fd);
  return out;
}

}  // namespace

KnockResult knock(CancelContext& ctx, const std::array<uint8_t, 4>& ip, int port,
                  std::chrono::milliseconds timeout) {
  auto start = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point returned;
  Outcome o = attempt(ctx, ip, port, timeout, returned);
  KnockResult r;
  r.elapsed = returned - start;
  r.accepted = o == Outcome::accepted;
  r.answered = o != Outcome::silent;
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
