#include <gtest/gtest.h>

#include <chrono>
#include <stop_token>
#include <thread>
#include <vector>

#include "loopback.h"
#include "net/socket.h"
#include "net/waker.h"

using namespace std::chrono_literals;

namespace {

constexpr IPv4 lo{127, 0, 0, 1};

// Whether an entry of one socket shows `event` within `ms`.
bool shows(net::SocketHandle s, short event, int ms) {
  net::PollEntry p{s, event, 0};
  return net::pollSockets({&p, 1}, ms) == 1 && (p.revents & event);
}

// A non-blocking connect's outcome as a knock sees it: what the start says,
// else what the socket says once writable, else silence.
enum class Seen { made, refused, silent, failed };
Seen connectTo(uint16_t port, int waitMs) {
  net::Socket s = net::openStream(true);
  if (!s) return Seen::failed;
  const net::SocketError start = net::startConnect(s.get(), lo, port);
  if (start.kind == net::SocketErrorKind::none) return Seen::made;
  if (start.kind == net::SocketErrorKind::refused) return Seen::refused;
  if (start.kind != net::SocketErrorKind::inProgress) return Seen::failed;
  net::PollEntry p{s.get(), net::pollOut, 0};
  if (net::pollSockets({&p, 1}, waitMs) != 1) return Seen::silent;
  const net::SocketErrorKind k = net::connectOutcome(s.get()).kind;
  return k == net::SocketErrorKind::none ? Seen::made : k == net::SocketErrorKind::refused ? Seen::refused : Seen::failed;
}

}  // namespace

// Accepted, refused and silent connection attempts on the loopback interface.
TEST(Sockets, ConnectOutcomes) {
  int open = 0, closed = 0, full = 0;
  Socket listener(loopbackListener(open));
  ASSERT_NE(listener.fd, net::invalidSocket);
  net::closeSocket(loopbackListener(closed));  // nothing listens there now
  // A listener whose queue is full drops further attempts: silence.
  Socket crowded(loopbackListener(full, 0));
  std::vector<Socket> fillers;
  for (int i = 0; i < 4; ++i) fillers.emplace_back(loopbackConnect(full, true));
  std::this_thread::sleep_for(50ms);

  struct Case {
    const char* what;
    int port;
    Seen want;
  } cases[] = {
      {"a listener accepts", open, Seen::made},
      {"a closed port refuses", closed, Seen::refused},
      {"a full queue stays silent", full, Seen::silent},
  };
  for (const Case& c : cases) EXPECT_EQ(connectTo(uint16_t(c.port), 300), c.want) << c.what;

  // A blocking connect to the closed port: the error's kind and its text.
  net::Socket s = net::openStream();
  const net::SocketError e = net::startConnect(s.get(), lo, uint16_t(closed));
  EXPECT_EQ(e.kind, net::SocketErrorKind::refused);
  EXPECT_FALSE(net::socketErrorText(e.code).empty());
}

// A peek takes nothing and never waits: nothing yet, data (twice), the end.
TEST(Sockets, PeekWithoutWaiting) {
  int port = 0;
  Socket listener(loopbackListener(port));
  Socket client(connectWithin(port, 5000ms));
  ASSERT_NE(client.fd, net::invalidSocket);
  net::Socket server = net::acceptFrom(listener.fd);
  ASSERT_TRUE(server);

  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(net::peekInput(server.get()), net::Peeked::nothing);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s) << "the peek waited";
  ASSERT_TRUE(sendAll(client.fd, "x"));
  ASSERT_TRUE(shows(server.get(), net::pollIn, 5000));
  EXPECT_EQ(net::peekInput(server.get()), net::Peeked::data);
  EXPECT_EQ(net::peekInput(server.get()), net::Peeked::data);  // still there
  char c = 0;
  EXPECT_EQ(net::recvSome(server.get(), &c, 1), 1);
  EXPECT_EQ(c, 'x');
  ASSERT_TRUE(net::shutdownSend(client.fd));
  ASSERT_TRUE(shows(server.get(), net::pollIn, 5000));
  EXPECT_EQ(net::peekInput(server.get()), net::Peeked::ended);
  EXPECT_EQ(net::peekInput(net::invalidSocket), net::Peeked::failed);

  // Sending to a peer that has gone is an error, not a signal that ends the
  // process (no signal is ignored here: sendSome alone must see to it).
  server.reset();
  long sent = 0;
  for (int i = 0; i < 50 && sent >= 0; ++i) {
    sent = net::sendSome(client.fd, "y", 1);
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(sent, -1) << "the peer's close never showed";
}

// A poll wakes on a waker and on a stop; invalid entries are skipped, also
// when no valid one is left.
TEST(Sockets, PollWithWakers) {
  net::Waker w;
  ASSERT_NE(w.handle(), net::invalidSocket);
  EXPECT_FALSE(shows(w.handle(), net::pollIn, 0));
  std::thread waker([&] {
    std::this_thread::sleep_for(50ms);
    w.wake();
    w.wake();  // twice is harmless
  });
  net::PollEntry p[3] = {{net::invalidSocket, net::pollIn, 7}, {w.handle(), net::pollIn, 0}, {}};
  EXPECT_EQ(net::pollSockets(p, 10000), 1);
  waker.join();
  EXPECT_EQ(p[0].revents, 0);
  EXPECT_TRUE(p[1].revents & net::pollIn);
  w.drain();
  EXPECT_FALSE(shows(w.handle(), net::pollIn, 0)) << "still readable after drain";
  w.wake();
  EXPECT_TRUE(shows(w.handle(), net::pollIn, 0));

  std::stop_source stop;
  net::StopWaker sw(stop.get_token());
  EXPECT_FALSE(shows(sw.handle(), net::pollIn, 0));
  stop.request_stop();
  EXPECT_TRUE(shows(sw.handle(), net::pollIn, 0));
  EXPECT_TRUE(shows(sw.handle(), net::pollIn, 0));  // stays readable

  net::PollEntry none[2] = {{net::invalidSocket, net::pollIn, 3}, {net::invalidSocket, net::pollOut, 3}};
  EXPECT_EQ(net::pollSockets(none, 20), 0);
  EXPECT_EQ(none[0].revents | none[1].revents, 0);
}
