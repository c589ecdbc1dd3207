// The waker on Windows: a UDP socket on 127.0.0.1 connected to itself, so a
// datagram it sends makes it readable (WSAPoll waits on sockets alone).
#include "net/waker.h"

#include "net/socket_os.h"

namespace net {

Waker::Waker() {
  Socket s = openDatagram(true);
  if (!s || !bindTo(s.get(), IPv4{127, 0, 0, 1}, 0)) return;
  const std::optional<uint16_t> port = localPort(s.get());
  if (!port) return;
  const SocketError e = startConnect(s.get(), IPv4{127, 0, 0, 1}, *port);
  if (e.kind != SocketErrorKind::none) return;
  read_ = write_ = s.release();
}

Waker::~Waker() { closeSocket(read_); }

void Waker::wake() {
  if (write_ == invalidSocket) return;
  const char one = 1;
  send(native(write_), &one, 1, 0);  // a full buffer: readable already
}

void Waker::drain() {
  char buf[64];
  while (read_ != invalidSocket && recv(native(read_), buf, sizeof buf, 0) > 0) {
  }
}

}  // namespace net
