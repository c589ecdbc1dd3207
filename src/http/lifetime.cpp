#include "http/lifetime.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <system_error>


RequestLifetime::RequestLifetime(int socket, CancelContext& ctx, std::chrono::milliseconds limit)
    : ctx_(ctx), sock_(socket), deadline_(std::chrono::steady_clock::now() + limit) {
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
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ctx_.cancel();
      return;
    }
    // Without a descriptor for the stop, look for it now and then.
    long long wait = stop_.fd() >= 0 ? left.count() : std::min<long long>(left.count(), 50);
#ifdef POLLRDHUP
    pollfd p[2] = {{stop_.fd(), POLLIN, 0}, {sock_, POLLRDHUP, 0}};
    int n = poll(p, sock_ >= 0 ? 2 : 1, int(wait));
#else
    pollfd p[2] = {{stop_.fd(), POLLIN, 0}, {-1, 0, 0}};
    int n = poll(p, 1, int(std::min<long long>(wait, 100)));
#endif
    if (n < 0 && errno != EINTR) {
      // The connection cannot be watched: keep only the time limit.
      if (!stop_.waitFor(left)) ctx_.cancel();
      return;
    }
    if (stop_.cancelled()) return;
    if (sock_ >= 0 && clientGone(p[1].revents)) {
      ctx_.cancel();
      return;
    }
  }
}

bool RequestLifetime::clientGone(short revents) const {
#ifdef POLLRDHUP
  return revents & (POLLRDHUP | POLLHUP | POLLERR);
#else
  (void)revents;
  char c;
  ssize_t r = recv(sock_, &c, 1, MSG_PEEK | MSG_DONTWAIT);
  return r == 0 || (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
#endif
}
