#include "http/lifetime.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <system_error>

#include "platform/platform.h"

namespace {

// The numeric host and port of a socket address, as the HTTP server reports them.
bool hostPort(const sockaddr_storage& sa, socklen_t len, std::string& host, int& port) {
  char h[NI_MAXHOST], s[NI_MAXSERV];
  if (getnameinfo(reinterpret_cast<const sockaddr*>(&sa), len, h, sizeof h, s, sizeof s,
                  NI_NUMERICHOST | NI_NUMERICSERV) != 0)
    return false;
  host = h;
  port = std::atoi(s);
  return true;
}

}  // namespace

int requestSocket(const httplib::Request& req) {
  DIR* dir = opendir(descriptorFolder());
  if (!dir) return -1;
  int found = -1;
  while (dirent* e = readdir(dir)) {
    char* end = nullptr;
    long fd = std::strtol(e->d_name, &end, 10);
    if (end == e->d_name || *end != '\0' || fd == dirfd(dir)) continue;
    struct stat st{};
    if (fstat(int(fd), &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
    sockaddr_storage local{}, peer{};
    socklen_t ll = sizeof local, pl = sizeof peer;
    if (getsockname(int(fd), reinterpret_cast<sockaddr*>(&local), &ll) != 0) continue;
    if (getpeername(int(fd), reinterpret_cast<sockaddr*>(&peer), &pl) != 0) continue;
    std::string lh, ph;
    int lp = 0, pp = 0;
    if (!hostPort(local, ll, lh, lp) || !hostPort(peer, pl, ph, pp)) continue;
    if (lp == req.local_port && pp == req.remote_port && lh == req.local_addr && ph == req.remote_addr) {
      found = int(fd);
      break;
    }
  }
  closedir(dir);
  return found;
}

RequestLifetime::RequestLifetime(const httplib::Request& req, CancelContext& ctx, std::chrono::milliseconds limit)
    : ctx_(ctx), sock_(requestSocket(req)), deadline_(std::chrono::steady_clock::now() + limit) {
  try {
    thread_ = std::thread([this] { watch(); });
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
