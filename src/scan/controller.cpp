#include "scan/controller.h"

#include <chrono>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "base/cancel.h"
#include "base/thread.h"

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

// Runs the three listeners side by side and returns when all have ended.
// When a listener's thread cannot be made, the scan is cancelled: the
// listeners already running end early and the scan ends with what they found.
void listen(CancelContext& ctx, Store& store, const ScanHooks& hooks) {
  std::vector<std::jthread> listeners;
  for (const Listener* l : {&hooks.mdns, &hooks.wsd, &hooks.ssdp}) {
    if (!*l) continue;
    auto t = startThread([l, &ctx, &store] { (*l)(ctx, store); });
    if (!t) {
      ctx.cancel();
      return;
    }
    listeners.push_back(std::move(*t));
  }
}  // joins all three

// The sweep phase, its progress shown in the block; returns why the sweep
// ended early (empty when it did not).
std::string sweep(scanState& state, CancelContext& ctx, Store& store, const ScanHooks& hooks) {
  {
    std::lock_guard<std::mutex> lock(state.mu);
    setShown(state, state.phase, std::string(kPhaseSweep));
  }
  Progress progress = [&state](int done, int total) {
    std::lock_guard<std::mutex> lock(state.mu);
    setShown(state, state.done, done);
    setShown(state, state.total, total);
  };
  return hooks.sweep ? hooks.sweep(ctx, store, progress) : std::string();
}

// Marks the scan as finished; its context is cancelled, so a late stop is
// harmless. The phase is empty, or says why the sweep ended early.
void end(scanState& state, CancelContext& ctx, const std::string& why) {
  std::lock_guard<std::mutex> lock(state.mu);
  setShown(state, state.running, false);
  setShown(state, state.phase, why);
  setShown(state, state.finished, WallTime(std::chrono::system_clock::now()));
  ctx.cancel();
}

}  // namespace

void runScan(scanState& state, Store& store, const ScanHooks& hooks, bool deep) {
  const auto ctx = std::make_shared<CancelContext>();
  if (!begin(state, ctx)) return;
  listen(*ctx, store, hooks);
  std::string why;
  if (deep && !ctx->cancelled())
    why = sweep(state, *ctx, store, hooks);
  else if (hooks.arp)
    hooks.arp(store);
  end(state, *ctx, why);
}

void stopScan(scanState& state) {
  std::lock_guard<std::mutex> lock(state.mu);
  if (state.ctx) state.ctx->cancel();
}

scanSnapshot snapshotScan(scanState& state) {
  std::lock_guard<std::mutex> lock(state.mu);
  return {state.running, state.phase, state.done, state.total, state.finished, state.version};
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
