#include "app.h"

App::App() = default;
App::~App() = default;

void App::ping() {
  std::lock_guard<std::mutex> lock(pingMu);
  lastPing = std::chrono::system_clock::now();
}

WallTime App::lastPingTime() {
  std::lock_guard<std::mutex> lock(pingMu);
  return lastPing;
}

void App::startScan(bool deep) { runScan(scan, store, hooks, deep); }
