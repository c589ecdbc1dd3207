#pragma once
// Small helpers for the IPv4 UDP sockets of the discovery listeners.
//
// A UdpReaders set owns its sockets: add() starts one reader thread per
// socket that hands every datagram (cut to the reader's buffer size) and its
// sender to a callback; closeAll() wakes every reader, joins it and only then
// closes the descriptors, so no reader ever touches a closed or reused fd.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <thread>
#include <vector>

#include "base/ipv4.h"

// A UDP socket bound to addr:port (close-on-exec), or -1. With `reuse`, address
// and port reuse are switched on before binding.
int udpOpen(const IPv4& addr, uint16_t port, bool reuse = false);

// Socket options of multicast senders and members. Each returns false when the
// system refuses; callers may ignore that.
bool udpMulticastIf(int fd, const IPv4& ifaceAddr, unsigned ifaceIndex);
bool udpMulticastTTL(int fd, int ttl);
bool udpMulticastLoop(int fd, bool on);
bool udpJoinGroup(int fd, const IPv4& group, const IPv4& ifaceAddr, unsigned ifaceIndex);

bool udpSendTo(int fd, const void* data, size_t len, const IPv4& to, uint16_t port);
// The local port of a bound socket, 0 when unknown.
uint16_t udpLocalPort(int fd);

class UdpReaders {
 public:
  using Handler = std::function<void(std::string_view datagram, const IPv4& sender)>;

  UdpReaders();
  ~UdpReaders();  // closeAll()
  UdpReaders(const UdpReaders&) = delete;
  UdpReaders& operator=(const UdpReaders&) = delete;

  // Takes ownership of fd and starts its reader with a buffer of bufSize bytes.
  void add(int fd, size_t bufSize, Handler handler);
  const std::vector<int>& fds() const { return fds_; }
  // Wakes and joins every reader, then closes every socket. Idempotent.
  void closeAll();

 private:
  int wake_ = -1;
  std::vector<int> fds_;
  std::vector<std::thread> readers_;
};
