// Start-up: options, hand-off to a running instance, the loopback listener,
// the instance file, the watchdog, the browser and the first scan.
#include <atomic>
#include <chrono>
#include <iostream>
#include <thread>
#include <unistd.h>

#include <httplib.h>

#include "app.h"
#include "http/library_routes.h"
#include "http/routes.h"
#include "instance.h"
#include "net/timetext.h"
#include "net/uuid.h"
#include "options.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "version.h"

namespace {

// Every connection gets a thread of its own, so a slow request never waits for a pool.
class ThreadPerConnection : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override { std::thread(std::move(fn)).detach(); }
  void shutdown() override {}
};

// The idle watchdog: a fixed-rate tick every 5 s on the steady clock.
void watchdog(App& app) {
  auto next = std::chrono::steady_clock::now();
  for (;;) {
    next += std::chrono::seconds(5);
    std::this_thread::sleep_until(next);
    if (app.idleLongerThan(std::chrono::seconds(90), std::chrono::steady_clock::now())) app.quit();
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

  const DataFolder folder = dataFolder();
  std::string running = readInstanceURL(folder.path);
  if (!running.empty() && instanceAnswers(running)) {
    openURL(running);
    return 0;
  }

  auto app = std::make_unique<App>();
  app->token = randomHex(16);
  if (app->token.empty()) fatal("no secure random source");
  app->dataFolder = folder.path;
  // A data folder that is not this user's alone is refused: the run goes on
  // without an instance file, and the library keeps its changes in memory.
  app->lib = openLibraryAt(folder.path, folder.mode);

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
  app->pageURL = pageURL;

  if (prepareFolder(folder.path, folder.mode).empty()) writeInstanceFile(folder.path, pageURL);

  installRoutes(*app, server);
  std::thread(watchdog, std::ref(*app)).detach();

  std::cout << "Tarnwick Vantiro " << version << " running at " << pageURL << std::endl;

  if (!opts.options.noBrowser) openURL(pageURL);
  std::thread([&a = *app] { a.startScan(false); }).detach();  // the first scan, a quick one

  server.listen_after_bind();
  app->quit();
}
