#pragma once
// The application object: one per process, reached by every handler.
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "devices/store.h"
#include "manuals/library.h"
#include "net/timetext.h"
#include "scan/controller.h"

struct App {
  std::string token;           // 32 lower-case hexadecimal digits, fixed for the run
  Store store;
  std::unique_ptr<Library> lib;  // the manuals library, opened at start
  scanState scan;
  ScanHooks hooks = productionHooks();  // the producers a scan runs

  WallTime lastPing = std::chrono::system_clock::now();
  std::mutex pingMu;

  std::string instancePath;    // the data folder joined with "instance.json"

  App();
  ~App();
  void ping();
  WallTime lastPingTime();
  // Runs one scan (see runScan); returns at once when one is already running.
  void startScan(bool deep);
};
