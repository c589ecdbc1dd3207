#pragma once
// The scan controller: at most one scan at a time, its phases, stop, and the
// state the page shows.
//
// A scan runs the three listeners side by side. A quick scan checks the
// known neighbours beside them, then merges the ARP table; a deep one starts
// its sweep with them (the sweep resolves the neighbours meanwhile), shows the
// sweep phase once they have ended, and the sweep ends with its own ARP merge
// (a sweep that cannot go on leaves its reason as the phase of the finished
// scan). A scan that ran to its end then judges presence (scan/presence.h)
// before it shows as finished; a stopped one judges nothing. A scan that
// cannot make a thread it needs (here or in a producer) is cancelled as by a
// stop and ends with what it found. Lock order: a producer's own lock (the
// sweep's progress lock) before `mu`; `mu` is never held while producers run.
// Readers of the state document's "scan" block copy its five values, with the
// version that tells whether any of them changed, in one step under `mu`.
//
// Thread rule: runScan runs on its caller's thread and joins the listener
// threads it starts; stopScan, snapshotScan and scanVersion may be called from
// any thread at any time. A scan's cancellation context is shared by the scan
// and `scanState::ctx`, so a stop from another thread never reaches a
// destroyed context, whichever thread lets go of it last; cancelling runs
// only the context's own wake-ups, which take no lock of the controller.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "net/json.h"
#include "platform/timetext.h"
#include "scan/contracts.h"

class CancelContext;

inline constexpr const char* kPhaseListening = "Listening for devices";
inline constexpr const char* kPhaseSweep = "Checking every address";

struct scanState {
  std::mutex mu;
  bool running = false;
  // Empty when no scan runs; after a sweep that could not go on (out of
  // descriptors), why it stopped, until the next scan starts.
  std::string phase;
  int done = 0;       // sweep progress; 0 from each scan's start until the sweep reports
  int total = 0;
  WallTime started{};
  WallTime finished{};            // zero until the first scan finishes
  WallTime firstFinished{};       // when the run's first scan finished; zero until then
  std::shared_ptr<CancelContext> ctx;  // the current or last scan's context; null before the first
  // Moves on whenever running, phase, done, total or finished changes. Every
  // field above is guarded by mu.
  uint64_t version = 0;
};

// The five values of the "scan" block and the version they belong to.
struct scanSnapshot {
  bool running = false;
  std::string phase;
  int done = 0;
  int total = 0;
  WallTime finished{};
  uint64_t version = 0;
};

// Runs one scan on the calling thread and returns when it has finished, or at
// once when a scan is already running.
void runScan(scanState& state, Store& store, const ScanHooks& hooks, bool deep);

// Cancels the current or last scan's context, if there is one.
void stopScan(scanState& state);

// The block's values and version, copied in one step under `mu`.
scanSnapshot snapshotScan(scanState& state);
// When the run's first scan finished (zero until then), read under `mu`.
WallTime firstFinish(scanState& state);
// The version alone, read under `mu`.
uint64_t scanVersion(scanState& state);

// The state document's "scan" block: done, finished (once a scan has
// finished), phase, running, total; the five values copied under `mu`.
Json scanJSON(scanState& state);
Json scanJSON(const scanSnapshot& snap);
