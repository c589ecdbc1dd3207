// cpp-httplib from Debian's source (the tests' stand-in web peers): a server
// on 127.0.0.1 with a port the system picks answers its own client, and a
// refused connection is told as an error, not an answer.
#include <httplib.h>
#include <cstdio>
#include <chrono>
#include <thread>

int main() {
  httplib::Server server;
  server.Get("/page", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content("hello " + req.get_header_value("X-Who"), "text/plain");
  });
  int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) return 1;
  std::thread loop([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(5);
  auto res = client.Get("/page", {{"X-Who", "wine"}});
  int rc = 0;
  if (!res) rc = 2;
  else if (res->status != 200 || res->body != "hello wine") rc = 3;
  server.stop();
  loop.join();
  if (rc) return rc;
  httplib::Client closed("127.0.0.1", port);
  closed.set_connection_timeout(2);
  if (closed.Get("/page")) return 4;
  std::printf("httplib %d: %s\n", port, res->body.c_str());
  return 0;
}
