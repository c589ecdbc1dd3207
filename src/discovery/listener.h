#pragma once
// The UDP sockets of one discovery listener (mDNS, SSDP, WS-Discovery), set
// up the same way for each protocol.
//
// For every local network: a sender socket bound to this computer's address
// there (any port) that multicasts through that network's interface with the
// protocol's TTL; whatever comes back to it goes to the handler. With `join`,
// also a member socket bound to the group's port on every address (address
// and port reuse on) that joins the group on that interface, with our own
// multicasts not looped back; what it hears goes to the same handler.
//
// With a wire log, every datagram whose source lies outside the networks of
// the interface whose socket received it is noted there (WireLog::heard):
// member sockets take only what arrives on their own interface, and answers
// to a sender come to this computer's address on that interface.
//
// A listener whose sockets did not all get a reader thread (started() is
// false) ends its scan: the system has no threads to spare.
//
// Thread rule: construct, send() and close() on the listener's own thread.
// The handler runs on reader threads, one per socket, several at once; it
// must be safe for that and outlive the sockets. close() (and the destructor)
// wakes and joins every reader before any socket is closed.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/ipv4.h"
#include "devices/localnet.h"
#include "net/udp.h"

class WireLog;

struct discoveryGroup {
  IPv4 address{};
  uint16_t port = 0;
  int ttl = 1;            // of our multicasts
  size_t bufSize = 9000;  // bytes kept of each datagram
  bool join = false;      // also listen as a member of the group
};

class discoverySockets {
 public:
  discoverySockets(const discoveryGroup& group, UdpReaders::Handler handler, WireLog* wire = nullptr);
  discoverySockets(const discoverySockets&) = delete;
  discoverySockets& operator=(const discoverySockets&) = delete;

  // Whether every socket opened got its reader thread.
  bool started() const { return started_; }
  // Sends one datagram to the group through every sender socket; nothing after close().
  void send(const void* data, size_t len) const;
  // Ends every reader, then closes every socket. Idempotent.
  void close();

 private:
  // Opens the sender of one network; false when it cannot be had.
  bool openSender(const IPv4& local, unsigned ifaceIndex, const UdpReaders::Handler& handler);
  void openMember(const IPv4& local, unsigned ifaceIndex, const UdpReaders::Handler& handler);
  // `handler`, noting the strangers that interface `net` hears in `wire`.
  static UdpReaders::Handler noting(UdpReaders::Handler handler, WireLog* wire, const std::vector<localNet>& nets,
                                    unsigned ifaceIndex);

  discoveryGroup group_;
  bool started_ = true;       // every reader could be started
  std::vector<net::SocketHandle> senders_;  // owned by readers_; emptied by close()
  UdpReaders readers_;
};
