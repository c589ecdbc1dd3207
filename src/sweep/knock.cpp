#include "sweep/knock.h"

#include <algorithm>
#include <optional>

#include "base/cancel.h"
#include "net/waker.h"

namespace {

KnockOutcome classify(const net::SocketError& e) {
  if (e.kind == net::SocketErrorKind::none) return KnockOutcome::accepted;
  if (e.kind == net::SocketErrorKind::refused) return KnockOutcome::refused;
  return KnockOutcome::silent;
}

}  // namespace

KnockStart startKnock(const IPv4& ip, int port) {
  if (port <= 0 || port > 65535) return KnockOutcome::silent;
  net::Socket s = net::openStream(true);
  if (!s) return KnockOutcome::unmade;
  const net::SocketError e = net::startConnect(s.get(), ip, static_cast<uint16_t>(port));
  if (e.kind == net::SocketErrorKind::inProgress) return KnockPending{s.release()};
  return classify(e);
}

KnockOutcome finishKnock(net::SocketHandle fd, bool ready) {
  net::Socket s(fd);
  return ready ? classify(net::connectOutcome(fd)) : KnockOutcome::silent;
}

namespace {

// Waits until `fd` becomes writable (true), the deadline passes or the
// context is cancelled (false).
bool awaitWritable(CancelContext& ctx, net::SocketHandle fd, std::chrono::steady_clock::time_point deadline) {
  const net::StopWaker stop(ctx.token());
  const bool watched = stop.handle() != net::invalidSocket;
  for (;;) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;  // timed out
    if (ctx.cancelled()) return false;
    // Without a stop handle, look for the stop now and then.
    const int wait = static_cast<int>(watched ? left.count() : std::min<long long>(left.count(), 50));
    net::PollEntry p[2] = {{fd, net::pollOut, 0}, {stop.handle(), net::pollIn, 0}};
    int n = net::pollSockets(p, wait);
    if (n < 0 && net::lastSocketError().kind != net::SocketErrorKind::interrupted) return false;
    if (n <= 0) continue;  // re-check the deadline (poll may wake a little early)
    if (p[1].revents & net::pollIn) return false;  // cancelled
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
