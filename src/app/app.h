#pragma once
// The application object: one per process, reached by every handler.
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "devices/store.h"
#include "http/state.h"
#include "manuals/library.h"
#include "base/timetext.h"
#include "scan/controller.h"
#include "app/hooks.h"

using SteadyTime = std::chrono::steady_clock::time_point;

struct App {
  std::string token;           // 32 lower-case hexadecimal digits, fixed for the run
  Store store;
  std::unique_ptr<Library> lib;  // the manuals library, opened at start
  scanState scan;
  ScanHooks hooks = productionHooks();  // the producers a scan runs
  StateCache stateCache;                // the last state document; guarded by its own mu

  // When the page last called in, on the steady clock: the idle limit is a
  // span of real time that a step of the wall clock (a time correction, a
  // wake from sleep) must not cut short. Guarded by pingMu.
  SteadyTime lastPing = std::chrono::steady_clock::now();
  std::mutex pingMu;

  // Set once by start-up before the watchdog and the server start; read-only after.
  std::string dataFolder;  // where the instance file lives
  std::string pageURL;     // this run's page address, as its instance file holds it

  App();
  ~App();
  void ping();
  // More than `limit` passed between the last ping and `now`.
  bool idleLongerThan(std::chrono::seconds limit, SteadyTime now);
  // Removes the instance file while it still holds this run's page address,
  // then ends the process with status 0. The watchdog, the quit endpoint and
  // the end of serving all end the run here.
  [[noreturn]] void quit();
  // Runs one scan (see runScan); returns at once when one is already running.
  void startScan(bool deep);
};
