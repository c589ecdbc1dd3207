#pragma once
// Small helpers for the IPv4 UDP sockets of the discovery listeners.
//
// A UdpReaders set owns its sockets: add() starts one reader thread per
// socket that hands every datagram (cut to the reader's buffer size) and its
// sender to a callback; closeAll() wakes every reader, joins it and only then
// closes the descriptors, so no reader ever touches a closed or reused fd.
// When no thread can be made for a reader, add() keeps the socket (closed by
// closeAll) unread and says so.
//
// Thread rule: the free functions keep no state and may run on any thread.
// A UdpReaders set is used by its owner's thread alone (add, closeAll, the
// destructor); its handlers run on the reader threads, several at once.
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

// `flags` as for sendto (MSG_NOSIGNAL is always added); false with errno set when not all was sent.
bool udpSendTo(int fd, const void* data, size_t len, const IPv4& to, uint16_t port, int flags = 0);

class UdpReaders {
 public:
  using Handler = std::function<void(std::string_view datagram, const IPv4& sender)>;

  UdpReaders();
  ~UdpReaders();  // closeAll()
  UdpReaders(const UdpReaders&) = delete;
  UdpReaders& operator=(const UdpReaders&) = delete;

  // Takes ownership of fd and starts its reader with a buffer of bufSize
  // bytes; false when no thread could be made for the reader. (Without a
  // wake descriptor no reader is started and the socket stays unread.)
  bool add(int fd, size_t bufSize, Handler handler);
  // Wakes and joins every reader, then closes every socket. Idempotent.
  void closeAll();

 private:
  int wake_ = -1;                      // eventfd that ends every reader; -1 when none could be had
  std::vector<int> fds_;               // owned sockets, closed after the readers end
  std::vector<std::jthread> readers_;  // one per socket of fds_ (none without wake_)
};
