#include "discovery/listener.h"

#include "devices/localnet.h"

discoverySockets::discoverySockets(const discoveryGroup& group, UdpReaders::Handler handler) : group_(group) {
  for (const auto& net : localNets()) {
    const unsigned index = net.Iface ? net.Iface->index : 0;
    if (openSender(net.IP, index, handler) && group_.join) openMember(net.IP, index, handler);
  }
}

bool discoverySockets::openSender(const IPv4& local, unsigned ifaceIndex, const UdpReaders::Handler& handler) {
  net::Socket s = udpOpen(local, 0);
  if (!s) return false;
  udpMulticastIf(s.get(), local, ifaceIndex);
  udpMulticastTTL(s.get(), group_.ttl);
  senders_.push_back(s.get());
  started_ = readers_.add(std::move(s), group_.bufSize, handler) && started_;
  return true;
}

void discoverySockets::openMember(const IPv4& local, unsigned ifaceIndex, const UdpReaders::Handler& handler) {
  net::Socket s = udpOpen({0, 0, 0, 0}, group_.port, true);
  if (!s) return;
  udpMulticastIf(s.get(), local, ifaceIndex);
  udpMulticastLoop(s.get(), false);
  if (!udpJoinGroup(s.get(), group_.address, local, ifaceIndex)) return;
  started_ = readers_.add(std::move(s), group_.bufSize, handler) && started_;
}

void discoverySockets::send(const void* data, size_t len) const {
  for (net::SocketHandle s : senders_) udpSendTo(s, data, len, group_.address, group_.port);
}

void discoverySockets::close() {
  senders_.clear();
  readers_.closeAll();
}
