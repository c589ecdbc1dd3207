#pragma once
// Small helpers for the IPv4 UDP sockets of the discovery listeners.
//
// A UdpReaders set owns its sockets: add() starts one reader thread per
// socket that hands every datagram (cut to the reader's buffer size), its
// sender and the interface it arrived on to a callback; closeAll() wakes
// every reader, joins it and only then closes the descriptors, so no reader
// ever touches a closed or reused fd.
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
#include "net/socket.h"
#include "net/waker.h"

// A UDP socket bound to addr:port (not inherited by children), or an invalid
// one. With `reuse`, the port is shared with other members of a group (on
// Windows too, with the system's own responders) before binding.
net::Socket udpOpen(const IPv4& addr, uint16_t port, bool reuse = false);

// Socket options of multicast senders and members. Each returns false when the
// system refuses; callers may ignore that.
// The interface is named by its index where the system takes one (Linux),
// else by its address (Windows).
bool udpMulticastIf(net::SocketHandle s, const IPv4& ifaceAddr, unsigned ifaceIndex);
bool udpMulticastTTL(net::SocketHandle s, int ttl);
// Linux: whether this socket's own multicasts come back to the host's
// members; Windows: whether this socket hears the host's own multicasts.
bool udpMulticastLoop(net::SocketHandle s, bool on);
bool udpJoinGroup(net::SocketHandle s, const IPv4& group, const IPv4& ifaceAddr, unsigned ifaceIndex);

// Sends without a broken-pipe signal (and without waiting on a non-blocking
// socket); false when not all was sent (net::lastSocketError says why).
bool udpSendTo(net::SocketHandle s, const void* data, size_t len, const IPv4& to, uint16_t port);

class UdpReaders {
 public:
  // `arrivedOn` is the index of the interface the datagram arrived on, 0 when
  // the system did not tell.
  using Handler = std::function<void(std::string_view datagram, const IPv4& sender, unsigned arrivedOn)>;

  UdpReaders();
  ~UdpReaders();  // closeAll()
  UdpReaders(const UdpReaders&) = delete;
  UdpReaders& operator=(const UdpReaders&) = delete;

  // Takes ownership of the socket and starts its reader with a buffer of bufSize
  // bytes; false when no thread could be made for the reader. (Without a
  // wake descriptor no reader is started and the socket stays unread.)
  bool add(net::Socket socket, size_t bufSize, Handler handler);
  // Wakes and joins every reader, then closes every socket. Idempotent.
  void closeAll();

 private:
  net::Waker wake_;                     // ends every reader; no reader without its handle
  std::vector<net::Socket> sockets_;   // closed after the readers end
  std::vector<std::jthread> readers_;  // one per socket of sockets_
};
