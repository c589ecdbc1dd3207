#include "discovery/listener.h"

#include <unistd.h>

#include "devices/localnet.h"

discoverySockets::discoverySockets(const discoveryGroup& group, UdpReaders::Handler handler) : group_(group) {
  for (const auto& net : localNets()) {
    const unsigned index = net.Iface ? net.Iface->index : 0;
    if (openSender(net.IP, index, handler) && group_.join) openMember(net.IP, index, handler);
  }
}

bool discoverySockets::openSender(const IPv4& local, unsigned ifaceIndex, const UdpReaders::Handler& handler) {
  const int fd = udpOpen(local, 0);
  if (fd < 0) return false;
  udpMulticastIf(fd, local, ifaceIndex);
  udpMulticastTTL(fd, group_.ttl);
  started_ = readers_.add(fd, group_.bufSize, handler) && started_;
  senders_.push_back(fd);
  return true;
}

void discoverySockets::openMember(const IPv4& local, unsigned ifaceIndex, const UdpReaders::Handler& handler) {
  const int fd = udpOpen({0, 0, 0, 0}, group_.port, true);
  if (fd < 0) return;
  udpMulticastIf(fd, local, ifaceIndex);
  udpMulticastLoop(fd, false);
  if (!udpJoinGroup(fd, group_.address, local, ifaceIndex)) {
    ::close(fd);
    return;
  }
  started_ = readers_.add(fd, group_.bufSize, handler) && started_;
}

void discoverySockets::send(const void* data, size_t len) const {
  for (int fd : senders_) udpSendTo(fd, data, len, group_.address, group_.port);
}

void discoverySockets::close() {
  senders_.clear();
  readers_.closeAll();
}
