#include "app/app.h"

#include <cstdlib>

#include "app/instance.h"
#include "app/launch.h"
#include "base/cancel.h"
#include "base/thread.h"

App::App() = default;

App::~App() {
  watch.requestStop();  // no new tick; the one in progress ends with the scan
  scanRunner_.request_stop();
  stopScan(scan);
}

void App::ping() {
  std::lock_guard<std::mutex> lock(pingMu_);
  lastPing_ = std::chrono::steady_clock::now();
}

bool App::idleLongerThan(std::chrono::seconds limit, SteadyTime now) {
  std::lock_guard<std::mutex> lock(pingMu_);
  return now - lastPing_ > limit;
}

void App::exit() {
  removeOwnInstanceFile(dataFolder, pageURL);
  removeOwnPage(dataFolder, pageURL);
  std::_Exit(0);  // no destructors: threads may still run
}

void App::exitAfter(std::chrono::milliseconds delay) {
  std::lock_guard<std::mutex> lock(threadMu_);
  if (exitTimer_.joinable()) return;  // an exit is on its way already
  const SteadyTime at = std::chrono::steady_clock::now() + delay;
  exitTimer_ = std::jthread([this, at](std::stop_token stop) {
    if (sleepUntil(stop, at)) exit();
  });
}

Status App::startWatchdog() {
  std::lock_guard<std::mutex> lock(threadMu_);
  if (watchdog_.joinable()) return Status::OK();
  auto watchdog = startThread([this](std::stop_token stop) { guardIdle(stop); });
  if (!watchdog) return watchdog.status();
  watchdog_ = std::move(*watchdog);
  return Status::OK();
}

// A fixed-rate tick on the steady clock.
void App::guardIdle(std::stop_token stop) {
  SteadyTime next = std::chrono::steady_clock::now();
  for (;;) {
    next += std::chrono::seconds(5);
    if (!sleepUntil(stop, next)) return;
    if (idleLongerThan(idleLimit, std::chrono::steady_clock::now())) exit();
  }
}

void App::startScan(bool deep) { runScan(scan, store, hooks, deep); }

Status App::scanInBackground(bool deep) {
  std::lock_guard<std::mutex> lock(threadMu_);
  if (scanning_) return Status::OK();  // that scan is running: as runScan would, leave it be
  // The earlier runner has ended (scanning_ was false): this joins at once.
  auto runner = startThread([this, deep](std::stop_token stop) {
    if (!stop.stop_requested()) startScan(deep);
    std::lock_guard<std::mutex> done(threadMu_);
    scanning_ = false;
  });
  if (!runner) return runner.status();  // scanning_ stays false: no scan runs
  scanRunner_ = std::move(*runner);
  scanning_ = true;
  return Status::OK();
}
