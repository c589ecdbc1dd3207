// Start-up: options, hand-off to a running instance, the loopback listener,
// the instance file, the watchdog, the browser and the first scan.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <thread>
#include <unistd.h>

#include <httplib.h>

#include "app.h"
#include "http/library_routes.h"
#include "http/routes.h"
#include "instance.h"
#include "net/timetext.h"
#include "options.h"
#include "platform/platform.h"
#include "version.h"

namespace {

// Every connection gets a thread of its own, so a slow request never waits for a pool.
class ThreadPerConnection : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override { std::thread(std::move(fn)).detach(); }
  void shutdown() override {}
};

std::string makeToken() {
  unsigned char b[16];
  if (!secureRandom(b, sizeof b)) return "";
  static const char hex[] = "0123456789abcdef";
  std::string t;
  for (unsigned char c : b) {
    t += hex[c >> 4];
    t += hex[c & 15];
  }
  return t;
}

void watchdog(App& app, std::string instancePath) {
  auto next = std::chrono::steady_clock::now();
  for (;;) {
    next += std::chrono::seconds(5);
    std::this_thread::sleep_until(next);
    if (std::chrono::system_clock::now() - app.lastPingTime() > std::chrono::seconds(90)) {
      std::remove(instancePath.c_str());
      _exit(0);
    }
  }
}

[[noreturn]] void fatal(const std::string& text) {
  std::cerr << logStamp(std::chrono::system_clock::now()) << " " << text << std::endl;
  _exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  OptionsResult opts = parseOptions(args);
  if (opts.exit) {
    std::cerr << opts.message;
    return opts.exitCode;
  }

  const std::string dir = dataDir();
  const std::string instancePath = dir + "/instance.json";

  std::string running = readInstanceURL(instancePath);
  if (!running.empty() && instanceAnswers(running)) {
    openURL(running);
    return 0;
  }

  auto app = std::make_unique<App>();
  app->token = makeToken();
  if (app->token.empty()) fatal("no secure random source");
  app->instancePath = instancePath;
  app->lib = OpenLibrary();

  httplib::Server server;
  server.new_task_queue = [] { return new ThreadPerConnection(); };
  server.set_read_timeout(10, 0);
  server.set_payload_max_length(uploadBodyCap);  // bodies announcing more are refused unread

  int port = -1;
  long long want = opts.options.port;
  if (want > 0 && want <= 65535 && server.bind_to_port("127.0.0.1", static_cast<int>(want)))
    port = static_cast<int>(want);
  if (port < 0) {
    port = server.bind_to_any_port("127.0.0.1");  // port 0: the system picks a free one
    if (port <= 0) fatal("listen tcp 127.0.0.1:0: cannot open a loopback port");
  }
  const std::string pageURL = "http://127.0.0.1:" + std::to_string(port) + "/#" + app->token;

  writeInstanceFile(dir, instancePath, pageURL);

  installRoutes(*app, server);
  std::thread(watchdog, std::ref(*app), instancePath).detach();

  std::cout << "Tarnwick Vantiro " << version << " running at " << pageURL << std::endl;

  if (!opts.options.noBrowser) openURL(pageURL);
  std::thread([&a = *app] { a.startScan(false); }).detach();  // the first scan, a quick one

  server.listen_after_bind();
  std::remove(instancePath.c_str());
  _exit(0);
}
