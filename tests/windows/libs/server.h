// A libmicrohttpd daemon on 127.0.0.1 with a port the system picks, answering
// every GET with "hello <url>"; shared by the microhttpd and curl checks.
#pragma once
#include <winsock2.h>
#include <ws2tcpip.h>
#include <microhttpd.h>
#include <cstring>
#include <string>

inline MHD_Result answer(void*, MHD_Connection* c, const char* url, const char*, const char*,
                         const char*, size_t*, void**) {
  std::string body = std::string("hello ") + url;
  MHD_Response* r = MHD_create_response_from_buffer(body.size(), body.data(), MHD_RESPMEM_MUST_COPY);
  MHD_Result ok = MHD_queue_response(c, MHD_HTTP_OK, r);
  MHD_destroy_response(r);
  return ok;
}

struct LoopbackServer {
  MHD_Daemon* daemon = nullptr;
  int port = 0;
  LoopbackServer() {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    daemon = MHD_start_daemon(MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_ERROR_LOG, 0, nullptr,
                              nullptr, &answer, nullptr, MHD_OPTION_SOCK_ADDR, &addr,
                              MHD_OPTION_END);
    if (daemon) port = MHD_get_daemon_info(daemon, MHD_DAEMON_INFO_BIND_PORT)->port;
  }
  ~LoopbackServer() {
    if (daemon) MHD_stop_daemon(daemon);
  }
};
