#include "net/udp.h"

#include "base/thread.h"
#include "net/socket_os.h"

namespace {

void readLoop(net::SocketHandle s, net::SocketHandle wake, size_t bufSize, const UdpReaders::Handler& handler) {
  std::vector<char> buf(bufSize);
  for (;;) {
    net::PollEntry p[2] = {{s, net::pollIn, 0}, {wake, net::pollIn, 0}};
    if (net::pollSockets(p, -1) < 0) {
      if (net::lastSocketError().kind == net::SocketErrorKind::interrupted) continue;
      return;
    }
    if (p[1].revents) return;  // closing
    if (p[0].revents & (net::pollError | net::pollInvalid)) return;
    if (!(p[0].revents & net::pollIn)) continue;
    std::optional<IPv4> sender;
    unsigned arrivedOn = 0;
    const long n = net::recvFromOn(s, buf.data(), buf.size(), sender, arrivedOn, true);
    if (n < 0) {
      const net::SocketErrorKind k = net::lastSocketError().kind;
      if (k == net::SocketErrorKind::wouldBlock || k == net::SocketErrorKind::interrupted) continue;
      return;
    }
    if (!sender) continue;
    handler(std::string_view(buf.data(), static_cast<size_t>(n)), *sender, arrivedOn);
  }
}

}  // namespace

net::Socket udpOpen(const IPv4& addr, uint16_t port, bool reuse) {
  net::Socket s = net::openDatagram();
  if (!s) return s;
  if (reuse && !net::setAddressReuse(s.get(), net::AddressReuse::shared)) return net::Socket();
  if (!net::bindTo(s.get(), addr, port)) return net::Socket();
  return s;
}

bool udpMulticastIf(net::SocketHandle s, const IPv4& ifaceAddr, unsigned ifaceIndex) {
#ifdef _WIN32
  (void)ifaceIndex;
  const in_addr a = net::inAddress(ifaceAddr);  // the interface by its address
  return net::setOption(s, IPPROTO_IP, IP_MULTICAST_IF, &a, sizeof a);
#else
  ip_mreqn m{};
  m.imr_address = net::inAddress(ifaceAddr);
  m.imr_ifindex = static_cast<int>(ifaceIndex);
  return net::setOption(s, IPPROTO_IP, IP_MULTICAST_IF, &m, sizeof m);
#endif
}

bool udpMulticastTTL(net::SocketHandle s, int ttl) {
#ifdef _WIN32
  const DWORD v = static_cast<DWORD>(ttl);
#else
  const int v = ttl;
#endif
  return net::setOption(s, IPPROTO_IP, IP_MULTICAST_TTL, &v, sizeof v);
}

bool udpMulticastLoop(net::SocketHandle s, bool on) {
#ifdef _WIN32
  const DWORD v = on ? 1 : 0;
#else
  const int v = on ? 1 : 0;
#endif
  return net::setOption(s, IPPROTO_IP, IP_MULTICAST_LOOP, &v, sizeof v);
}

bool udpJoinGroup(net::SocketHandle s, const IPv4& group, const IPv4& ifaceAddr, unsigned ifaceIndex) {
#ifdef _WIN32
  (void)ifaceIndex;
  ip_mreq m{};  // the interface by its address
  m.imr_multiaddr = net::inAddress(group);
  m.imr_interface = net::inAddress(ifaceAddr);
  return net::setOption(s, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m);
#else
  ip_mreqn m{};
  m.imr_multiaddr = net::inAddress(group);
  m.imr_address = net::inAddress(ifaceAddr);
  m.imr_ifindex = static_cast<int>(ifaceIndex);
  if (!net::setOption(s, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m)) return false;
#ifdef IP_MULTICAST_ALL
  // Take only the groups this socket joined, not every group of the host.
  int zero = 0;
  net::setOption(s, IPPROTO_IP, IP_MULTICAST_ALL, &zero, sizeof zero);
#endif
  return true;
#endif
}

bool udpSendTo(net::SocketHandle s, const void* data, size_t len, const IPv4& to, uint16_t port) {
  return net::sendTo(s, data, len, to, port) == static_cast<long>(len);
}

UdpReaders::UdpReaders() = default;

UdpReaders::~UdpReaders() { closeAll(); }

bool UdpReaders::add(net::Socket socket, size_t bufSize, Handler handler) {
  const net::SocketHandle s = socket.get();
  net::askArrival(s);  // without it the handler is told 0
  sockets_.push_back(std::move(socket));
  if (wake_.handle() == net::invalidSocket) return true;  // no way to end a reader: keep the socket, read nothing
  auto reader =
      startThread([s, wake = wake_.handle(), bufSize, h = std::move(handler)] { readLoop(s, wake, bufSize, h); });
  if (!reader) return false;
  readers_.push_back(std::move(*reader));
  return true;
}

void UdpReaders::closeAll() {
  wake_.wake();
  readers_.clear();  // joins every reader
  sockets_.clear();  // closes every socket
}
