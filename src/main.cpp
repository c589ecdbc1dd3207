// Start-up: options (the one-shot listing leaves here), hand-off to a
// running instance, the loopback listener, the server and the watchdog, then
// the instance file, the banner, the browser and the first scan. A start that
// fails says why on standard error and ends with status 1 before the instance
// file is written. The main thread then waits; the run ends through App::exit
// (quit endpoint, watchdog) or a signal.
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "app/app.h"
#include "base/version.h"
#include "http/admission.h"
#include "http/routes.h"
#include "app/instance.h"
#include "app/launch.h"
#include "app/listing.h"
#include "platform/timetext.h"
#include "platform/uuid.h"
#include "app/options.h"
#include "platform/files.h"
#include "platform/platform.h"

namespace {

// The server's bounds, within the descriptors this process may open: every
// connection takes one, and room is kept for the process and its scans.
http::ServerLimits serverLimits() {
  http::ServerLimits limits;
  limits.maxConnections = http::connectionsWithin(raiseDescriptorLimit(65536));
  limits.bodyDrainLimit = 16 << 20;
  return limits;
}

void logLine(const std::string& text) {
  std::cerr << logStamp(std::chrono::system_clock::now()) << " " << text << std::endl;
}

[[noreturn]] void fatal(const std::string& text) {
  logLine(text);
  std::_Exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  prepareProcess();
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  OptionsResult opts = parseOptions(args);
  if (opts.exit) {
    (opts.help ? std::cout : std::cerr) << opts.message << std::flush;
    return opts.exitCode;
  }
  if (opts.options.list) return runListing(opts.options);

  const DataFolder folder = dataFolder();
  std::string running = readInstanceURL(folder.path);
  if (!running.empty() && instanceAnswers(running)) {
    openPage(folder.path, running);
    return 0;
  }

  auto app = std::make_unique<App>();
  app->token = randomHex(16);
  if (app->token.empty()) fatal("no secure random source");
  app->dataFolder = folder.path;
  // A data folder that is not this user's alone is refused: the run goes on
  // without an instance file, and the library keeps its changes in memory.
  app->lib = openLibraryAt(folder.path, folder.mode);

  http::Server server;
  int port = -1;
  long long want = opts.options.port;
  if (want > 0 && want <= 65535 && server.bind(static_cast<int>(want))) port = server.port();
  if (port < 0) {
    if (!server.bind(0)) fatal("listen tcp 127.0.0.1:0: cannot open a loopback port");  // the system picks a port
    port = server.port();
  }
  const std::string pageURL = "http://127.0.0.1:" + std::to_string(port) + "/#" + app->token;
  app->pageURL = pageURL;

  // Everything that can fail comes before the instance file, so that a
  // start that fails leaves none behind.
  Status served = serveRoutes(*app, server, serverLimits());
  if (!served.ok()) fatal("cannot serve on 127.0.0.1:" + std::to_string(port) + ": " + served.message());
  Status watched = app->startWatchdog();
  if (!watched.ok()) fatal(watched.message());

  if (prepareFolder(folder.path, folder.mode).ok()) writeInstanceFile(folder.path, pageURL);
  std::cout << "Tarnwick Vantiro " << version << " running at " << pageURL << std::endl;

  if (!opts.options.noBrowser && !openPage(folder.path, pageURL))
    std::cerr << "No folder of this user's own to open the browser through: open the address above." << std::endl;
  // The first scan, a quick one. Without it the page still serves, and a
  // scan started from there says why it cannot run.
  Status scanning = app->scanInBackground(false);
  if (!scanning.ok()) logLine("no first scan: " + scanning.message());

  // The server's and the App's own threads run from here on.
  for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
}
