#include "http/lifetime.h"

#include <algorithm>
#include <system_error>


RequestLifetime::RequestLifetime(net::SocketHandle socket, CancelContext& ctx, std::chrono::milliseconds limit)
    : ctx_(ctx), stopped_(stop_.token()), sock_(socket), deadline_(std::chrono::steady_clock::now() + limit) {
  try {
    thread_ = std::jthread([this] { watch(); });
  } catch (const std::system_error&) {
    // No thread to be had: the request runs without the watch.
  }
}

RequestLifetime::~RequestLifetime() {
  stop_.cancel();
  if (thread_.joinable()) thread_.join();
}

void RequestLifetime::watch() {
  const bool hasSocket = sock_ != net::invalidSocket;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ctx_.cancel();
      return;
    }
    // Without a handle for the stop, look for it now and then; where poll
    // does not report the client's end, peek for it now and then.
    long long wait = stopped_.handle() != net::invalidSocket ? left.count() : std::min<long long>(left.count(), 50);
    net::PollEntry p[2] = {{stopped_.handle(), net::pollIn, 0}, {net::invalidSocket, net::pollPeerClosed, 0}};
    if constexpr (net::pollSeesPeerClose) {
      if (hasSocket) p[1].socket = sock_;
    } else {
      wait = std::min<long long>(wait, 100);
    }
    int n = net::pollSockets(p, int(wait));
    if (n < 0 && net::lastSocketError().kind != net::SocketErrorKind::interrupted) {
      // The connection cannot be watched: keep only the time limit.
      if (!stop_.waitFor(left)) ctx_.cancel();
      return;
    }
    if (stop_.cancelled()) return;
    if (hasSocket && clientGone(p[1].revents)) {
      ctx_.cancel();
      return;
    }
  }
}

bool RequestLifetime::clientGone(short revents) const {
  if constexpr (net::pollSeesPeerClose) return revents & (net::pollPeerClosed | net::pollHangUp | net::pollError);
  const net::Peeked p = net::peekInput(sock_);
  return p == net::Peeked::ended || p == net::Peeked::failed;
}
