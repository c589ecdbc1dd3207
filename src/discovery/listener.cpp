#include "discovery/listener.h"

#include "devices/wire.h"

discoverySockets::discoverySockets(const discoveryGroup& group, UdpReaders::Handler handler, WireLog* wire)
    : group_(group) {
  const std::vector<localNet> nets = localNets();
  for (const auto& net : nets) {
    const unsigned index = net.Iface ? net.Iface->index : 0;
    const UdpReaders::Handler h = noting(handler, wire, nets, index);
    if (openSender(net.IP, index, h) && group_.join) openMember(net.IP, index, h);
  }
}

UdpReaders::Handler discoverySockets::noting(UdpReaders::Handler handler, WireLog* wire,
                                             const std::vector<localNet>& nets, unsigned ifaceIndex) {
  if (!wire || ifaceIndex == 0) return handler;
  std::vector<localNet> own;  // the networks of that interface
  for (const localNet& n : nets)
    if (n.Iface && n.Iface->index == ifaceIndex) own.push_back(n);
  return [handler = std::move(handler), wire, own = std::move(own), ifaceIndex](std::string_view dg,
                                                                                const IPv4& sender) {
    bool outside = true;
    for (const localNet& n : own) outside = outside && !inNetwork(n, sender);
    if (outside) wire->heard(ifaceIndex, sender);
    handler(dg, sender);
  };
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
