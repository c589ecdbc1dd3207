#include <gtest/gtest.h>

#include "base/cancel.h"
#include "loopback.h"
#include "net_fixtures.h"
#include "sweep/knock.h"

namespace {

// A listening socket on 127.0.0.1 with the given backlog; returns its port.
int listenLoopback(SocketFd& fd, int backlog = 16) {
  int port = 0;
  fd = loopbackListener(port, backlog);
  EXPECT_NE(fd, net::invalidSocket);
  return port;
}

}  // namespace


TEST(PortKind, Table) {
  struct Case {
    int port;
    const char* kind;
    const char* label;
  } cases[] = {{22, "", "SSH"},          {23, "", "Telnet"},          {80, "", "Web (HTTP)"},
               {443, "", "Web (HTTPS)"}, {554, "Camera", "RTSP video"}, {5960, "NDI", "NDI messaging"},
               {8080, "", "Web (HTTP)"}, {9100, "Printer", "Raw printing"}, {21, "", ""}, {0, "", ""}};
  for (const auto& c : cases) {
    PortInfo p = portKind(c.port);
    EXPECT_EQ(p.kind, c.kind) << c.port;
    EXPECT_EQ(p.label, c.label) << c.port;
  }
}

// Real knocks on the loopback interface: accepted, refused, silent, cancelled.
TEST(Knock, AcceptedRefusedSilentCancelled) {
  CancelContext ctx;
  IPv4 lo{127, 0, 0, 1};
  SocketFd lfd;
  int port = listenLoopback(lfd);
  KnockResult r = knock(ctx, lo, port, std::chrono::milliseconds(700));
  EXPECT_TRUE(r.accepted);
  EXPECT_TRUE(r.answered);

  SocketFd cfd;
  int closedPort = listenLoopback(cfd);
  closeSocket(cfd);  // nothing listens there now
  r = knock(ctx, lo, closedPort, std::chrono::milliseconds(700));
  EXPECT_FALSE(r.accepted);
  EXPECT_TRUE(r.answered);

  // A listener whose queue is full drops new connection attempts: silence.
  SocketFd ffd;
  int fullPort = listenLoopback(ffd, 0);
  std::vector<SocketFd> fillers;
  for (int i = 0; i < 4; ++i) {
    fillers.push_back(loopbackConnect(fullPort, /*nonBlocking=*/true));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  r = knock(ctx, lo, fullPort, std::chrono::milliseconds(300));
  EXPECT_FALSE(r.answered);
  EXPECT_GE(r.elapsed, std::chrono::milliseconds(300));

  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ctx.cancel();
  });
  r = knock(ctx, lo, fullPort, std::chrono::milliseconds(5000));
  stopper.join();
  EXPECT_FALSE(r.answered);
  EXPECT_LT(r.elapsed, std::chrono::milliseconds(4000));  // ended by the cancel, not the time-out
  r = knock(ctx, lo, port, std::chrono::milliseconds(700));  // a cancelled context starts nothing
  EXPECT_FALSE(r.answered);

  for (SocketFd s : fillers) closeSocket(s);
  closeSocket(ffd);
  closeSocket(lfd);
}
