#include "net/udp.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/thread.h"

namespace {

sockaddr_in sockAddr(const IPv4& a, uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  std::memcpy(&sa.sin_addr, a.data(), 4);
  return sa;
}

in_addr inAddr(const IPv4& a) {
  in_addr ia{};
  std::memcpy(&ia, a.data(), 4);
  return ia;
}

void readLoop(int fd, int wake, size_t bufSize, const UdpReaders::Handler& handler) {
  std::vector<char> buf(bufSize);
  for (;;) {
    pollfd p[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
    int r = poll(p, 2, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (p[1].revents) return;  // closing
    if (p[0].revents & (POLLERR | POLLNVAL)) return;
    if (!(p[0].revents & POLLIN)) continue;
    sockaddr_in from{};
    socklen_t fl = sizeof from;
    ssize_t n = recvfrom(fd, buf.data(), buf.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fl);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      return;
    }
    if (from.sin_family != AF_INET) continue;
    IPv4 sender{};
    std::memcpy(sender.data(), &from.sin_addr, 4);
    handler(std::string_view(buf.data(), static_cast<size_t>(n)), sender);
  }
}

}  // namespace

int udpOpen(const IPv4& addr, uint16_t port, bool reuse) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (reuse) {
    int one = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
        setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one) != 0) {
      close(fd);
      return -1;
    }
  }
  sockaddr_in sa = sockAddr(addr, port);
  if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool udpMulticastIf(int fd, const IPv4& ifaceAddr, unsigned ifaceIndex) {
  ip_mreqn m{};
  m.imr_address = inAddr(ifaceAddr);
  m.imr_ifindex = static_cast<int>(ifaceIndex);
  return setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &m, sizeof m) == 0;
}

bool udpMulticastTTL(int fd, int ttl) {
  return setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) == 0;
}

bool udpMulticastLoop(int fd, bool on) {
  int v = on ? 1 : 0;
  return setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &v, sizeof v) == 0;
}

bool udpJoinGroup(int fd, const IPv4& group, const IPv4& ifaceAddr, unsigned ifaceIndex) {
  ip_mreqn m{};
  m.imr_multiaddr = inAddr(group);
  m.imr_address = inAddr(ifaceAddr);
  m.imr_ifindex = static_cast<int>(ifaceIndex);
  if (setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) != 0) return false;
#ifdef IP_MULTICAST_ALL
  // Take only the groups this socket joined, not every group of the host.
  int zero = 0;
  setsockopt(fd, IPPROTO_IP, IP_MULTICAST_ALL, &zero, sizeof zero);
#endif
  return true;
}

bool udpSendTo(int fd, const void* data, size_t len, const IPv4& to, uint16_t port, int flags) {
  sockaddr_in sa = sockAddr(to, port);
  return sendto(fd, data, len, MSG_NOSIGNAL | flags, reinterpret_cast<sockaddr*>(&sa), sizeof sa) ==
         static_cast<ssize_t>(len);
}

UdpReaders::UdpReaders() { wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }

UdpReaders::~UdpReaders() {
  closeAll();
  if (wake_ >= 0) close(wake_);
}

bool UdpReaders::add(int fd, size_t bufSize, Handler handler) {
  fds_.push_back(fd);
  if (wake_ < 0) return true;  // no way to end a reader: keep the socket, read nothing
  auto reader =
      startThread([fd, wake = wake_, bufSize, h = std::move(handler)] { readLoop(fd, wake, bufSize, h); });
  if (!reader) return false;
  readers_.push_back(std::move(*reader));
  return true;
}

void UdpReaders::closeAll() {
  if (wake_ >= 0) {
    uint64_t one = 1;
    ssize_t r = write(wake_, &one, sizeof one);
    (void)r;
  }
  readers_.clear();  // joins every reader
  for (int fd : fds_) close(fd);
  fds_.clear();
}
