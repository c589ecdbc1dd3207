#pragma once
// The application object: one per process, reached by every handler.
//
// It holds the run's token, the device store, the manuals library, the scan
// state with the producers a scan runs, and the run's own threads: the idle
// watchdog, the background scan and the delayed exit after a quit. Each of
// those is a std::jthread owned here and joined when the App ends (tests make
// and drop Apps), as is the watch's; the process itself ends only through
// exit().
//
// Thread rule: handlers call in from the server's threads, many at once.
// token, dataFolder and pageURL are set by start-up before any thread starts
// and are read-only after; store, lib and scan guard themselves; hooks is set
// before the first scan and read-only after. The private members say what
// guards them.
#include <chrono>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "app/hooks.h"
#include "app/watch.h"
#include "base/status.h"
#include "devices/store.h"
#include "manuals/library.h"
#include "scan/controller.h"

using SteadyTime = std::chrono::steady_clock::time_point;

// The idle limit: the run ends when the page has not called in for this long.
inline constexpr std::chrono::seconds idleLimit{90};

class App {
 public:
  std::string token;             // 32 lower-case hexadecimal digits, fixed for the run
  Store store;                   // guards itself
  std::unique_ptr<Library> lib;  // the manuals library, opened at start; guards itself
  scanState scan;                // guarded by scan.mu
  ScanHooks hooks = productionHooks();  // the producers a scan runs
  Watch watch{[this] { startScan(false); }};  // guards itself; ticks on a thread of its own

  std::string dataFolder;  // where the instance file lives
  std::string pageURL;     // this run's page address, as its instance file holds it

  App();
  // Cancels a running scan and joins every thread the App started.
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  void ping();
  // More than `limit` passed between the last ping and `now`.
  bool idleLongerThan(std::chrono::seconds limit, SteadyTime now);

  // Removes the instance file and the browser's launch page while they still
  // hold this run's page address, then ends the process with status 0. Every ordinary end of a run (the
  // quit endpoint, the idle watchdog) comes here.
  [[noreturn]] void exit();
  // Calls exit() after `delay` on a thread of the App, so that an answer
  // written now reaches its client first. A second call changes nothing.
  void exitAfter(std::chrono::milliseconds delay);

  // Starts the watchdog: every 5 s on the steady clock it looks at the last
  // ping, and ends the run through exit() once idleLimit has passed. Fails
  // when its thread cannot be started.
  Status startWatchdog();

  // Runs one scan on the calling thread (see runScan); returns at once when
  // one is already running.
  void startScan(bool deep);
  // The same on a thread of the App, returning at once; nothing is started
  // while an earlier background scan still runs. Fails when the thread
  // cannot be started.
  Status scanInBackground(bool deep);

 private:
  void guardIdle(std::stop_token stop);

  std::mutex pingMu_;
  // When the page last called in, on the steady clock: the idle limit is a
  // span of real time that a step of the wall clock (a time correction, a
  // wake from sleep) must not cut short. Guarded by pingMu_.
  SteadyTime lastPing_ = std::chrono::steady_clock::now();

  std::mutex threadMu_;
  bool scanning_ = false;     // guarded by threadMu_: the background scan has not ended
  // Declared last, so they are joined before anything they use goes.
  std::jthread scanRunner_;   // guarded by threadMu_
  std::jthread exitTimer_;    // guarded by threadMu_
  std::jthread watchdog_;     // guarded by threadMu_
};
