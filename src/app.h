#pragma once
// The application object: one per process, reached by every handler.
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "devices/store.h"
#include "manuals/library.h"
#include "net/timetext.h"

struct App {
  std::string token;           // 32 lower-case hexadecimal digits, fixed for the run
  Store store;
  std::unique_ptr<Library> lib;  // the manuals library, opened at start
  // The scan state joins here.

  WallTime lastPing = std::chrono::system_clock::now();
  std::mutex pingMu;

  std::string instancePath;    // the data folder joined with "instance.json"

  App();
  ~App();
  void ping();
  WallTime lastPingTime();
};
