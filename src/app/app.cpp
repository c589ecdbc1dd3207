#include "app/app.h"

#include <unistd.h>

#include "app/instance.h"

App::App() = default;
App::~App() = default;

void App::ping() {
  std::lock_guard<std::mutex> lock(pingMu);
  lastPing = std::chrono::steady_clock::now();
}

bool App::idleLongerThan(std::chrono::seconds limit, SteadyTime now) {
  std::lock_guard<std::mutex> lock(pingMu);
  return now - lastPing > limit;
}

void App::quit() {
  removeOwnInstanceFile(dataFolder, pageURL);
  _exit(0);
}

void App::startScan(bool deep) { runScan(scan, store, hooks, deep); }
