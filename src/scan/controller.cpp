#include "scan/controller.h"

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "base/cancel.h"
#include "base/thread.h"
#include "devices/store.h"
#include "scan/conflicts.h"
#include "scan/presence.h"

namespace {

// Sets one value of the "scan" block, moving the version on when it changes.
// The caller holds state.mu.
template <typename T>
void setShown(scanState& state, T& field, const T& value) {
  if (field == value) return;
  field = value;
  ++state.version;
}

// Marks a scan as begun with `ctx`; false when one is already running.
bool begin(scanState& state, const std::shared_ptr<CancelContext>& ctx) {
  std::lock_guard<std::mutex> lock(state.mu);
  if (state.running) return false;
  setShown(state, state.running, true);
  state.ctx = ctx;  // the last scan's context goes here, on whichever thread held it last
  state.started = std::chrono::system_clock::now();
  setShown(state, state.phase, std::string(kPhaseListening));
  setShown(state, state.done, 0);
  setShown(state, state.total, 0);
  return true;
}

// The three listeners side by side, each on a thread of its own, from
// construction until join(). When a listener's thread cannot be made, the
// scan is cancelled: the listeners already running end early and the scan
// ends with what they found.
class Listening {
 public:
  Listening(CancelContext& ctx, Store& store, const ScanHooks& hooks) {
    for (const Listener* l : {&hooks.mdns, &hooks.wsd, &hooks.ssdp}) {
      if (!*l) continue;
      auto t = startThread([l, &ctx, &store] { (*l)(ctx, store); });
      if (!t) {
        ctx.cancel();
        return;
      }
      threads_.push_back(std::move(*t));
    }
  }
  // Returns when every listener has ended; again at once.
  void join() { threads_.clear(); }

 private:
  std::vector<std::jthread> threads_;
};

// A quick scan's listening phase: the listeners and, beside them, the check
// of the known neighbours; returns when all have ended.
NeighbourSighting listenQuick(CancelContext& ctx, Store& store, const ScanHooks& hooks) {
  NeighbourSighting sighting;
  std::optional<std::jthread> check;
  if (hooks.neighbours) {
    auto t = startThread([&] { sighting = hooks.neighbours(ctx, store); });
    if (t) check = std::move(*t);
    else ctx.cancel();
  }
  Listening(ctx, store, hooks).join();
  check.reset();  // joins
  return sighting;
}

// A deep scan: the sweep starts with the listeners (it resolves the
// neighbours meanwhile) and knocks once they have ended, in the sweep phase
// unless the scan was stopped while listening; returns why the sweep ended
// early (empty when it did not).
std::string listenAndSweep(scanState& state, CancelContext& ctx, Store& store, const ScanHooks& hooks) {
  Listening listening(ctx, store, hooks);
  bool listened = false;
  const std::function<void()> endListening = [&] {
    if (listened) return;
    listened = true;
    listening.join();
    if (ctx.cancelled()) return;
    std::lock_guard<std::mutex> lock(state.mu);
    setShown(state, state.phase, std::string(kPhaseSweep));
  };
  Progress progress = [&state](int done, int total) {
    std::lock_guard<std::mutex> lock(state.mu);
    setShown(state, state.done, done);
    setShown(state, state.total, total);
  };
  std::string why = hooks.sweep(ctx, store, progress, endListening);
  endListening();
  return why;
}

// Marks the scan as finished at `at`; its context is cancelled, so a late
// stop is harmless. The phase is empty, or says why the sweep ended early.
void end(scanState& state, CancelContext& ctx, const std::string& why, WallTime at) {
  std::lock_guard<std::mutex> lock(state.mu);
  setShown(state, state.running, false);
  setShown(state, state.phase, why);
  setShown(state, state.finished, at);
  if (state.firstFinished == WallTime{}) state.firstFinished = at;
  ctx.cancel();
}

}  // namespace

void runScan(scanState& state, Store& store, const ScanHooks& hooks, bool deep) {
  const auto ctx = std::make_shared<CancelContext>();
  if (!begin(state, ctx)) return;
  const uint64_t before = store.version();  // what moves past it was sighted by this scan
  store.wire().began(std::chrono::steady_clock::now());
  std::string why;
  NeighbourSighting sighting;
  deep = deep && hooks.sweep;
  if (deep) {
    why = listenAndSweep(state, *ctx, store, hooks);
  } else {
    sighting = listenQuick(*ctx, store, hooks);
    if (hooks.arp) hooks.arp(store, sighting);
  }
  const WallTime at = std::chrono::system_clock::now();
  // A scan that did not run to its end cannot tell who is missing.
  const bool complete = !ctx->cancelled() && why.empty();
  if (complete) judgeScan(store, before, deep, sighting, at);
  store.wire().ended(complete);
  applyConflicts(store);
  end(state, *ctx, why, at);
}

void stopScan(scanState& state) {
  std::lock_guard<std::mutex> lock(state.mu);
  if (state.ctx) state.ctx->cancel();
}

scanSnapshot snapshotScan(scanState& state) {
  std::lock_guard<std::mutex> lock(state.mu);
  return {state.running, state.phase, state.done, state.total, state.finished, state.version};
}

WallTime firstFinish(scanState& state) {
  std::lock_guard<std::mutex> lock(state.mu);
  return state.firstFinished;
}

uint64_t scanVersion(scanState& state) {
  std::lock_guard<std::mutex> lock(state.mu);
  return state.version;
}

Json scanJSON(scanState& state) { return scanJSON(snapshotScan(state)); }

Json scanJSON(const scanSnapshot& snap) {
  std::map<std::string, Json> m;
  m["done"] = snap.done;
  if (snap.finished != WallTime{}) m["finished"] = rfc3339Seconds(snap.finished);
  m["phase"] = snap.phase;
  m["running"] = snap.running;
  m["total"] = snap.total;
  return jsonMap(m);
}
