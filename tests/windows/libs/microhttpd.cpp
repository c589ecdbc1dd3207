// libmicrohttpd from Debian's source: a daemon on loopback answers a request
// sent over a plain Winsock connection.
#include "server.h"
#include <cstdio>

int main() {
  WSADATA wsa;
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return 1;
  LoopbackServer server;
  if (!server.daemon || server.port == 0) return 2;
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<u_short>(server.port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return 3;
  const char req[] = "GET /probe HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
  if (send(s, req, sizeof req - 1, 0) != int(sizeof req - 1)) return 4;
  std::string reply;
  char buf[512];
  for (int n; (n = recv(s, buf, sizeof buf, 0)) > 0;) reply.append(buf, n);
  closesocket(s);
  if (reply.rfind("HTTP/1.0 200", 0) != 0 && reply.rfind("HTTP/1.1 200", 0) != 0) return 5;
  if (reply.size() < 12 || reply.compare(reply.size() - 12, 12, "hello /probe") != 0) return 6;
  std::printf("%s\n", MHD_get_version());
  WSACleanup();
  return 0;
}
