#include "scan/controller.h"

#include <chrono>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "base/cancel.h"

namespace {

// Sets one value of the "scan" block, moving the version on when it changes.
// The caller holds state.mu.
template <typename T>
void setShown(scanState& state, T& field, const T& value) {
  if (field == value) return;
  field = value;
  ++state.version;
}

}  // namespace

void runScan(scanState& state, Store& store, const ScanHooks& hooks, bool deep) {
  auto ctx = std::make_shared<CancelContext>();
  std::function<void()> cancel = [ctx] { ctx->cancel(); };
  {
    std::lock_guard<std::mutex> lock(state.mu);
    if (state.running) return;
    setShown(state, state.running, true);
    state.cancel = cancel;
    state.started = std::chrono::system_clock::now();
    setShown(state, state.phase, std::string(kPhaseListening));
    setShown(state, state.done, 0);
    setShown(state, state.total, 0);
  }

  {
    std::vector<std::jthread> listeners;
    for (const Listener* l : {&hooks.mdns, &hooks.wsd, &hooks.ssdp}) {
      if (*l) listeners.emplace_back([l, ctx, &store] { (*l)(*ctx, store); });
    }
  }  // joins all three

  if (deep && !ctx->cancelled()) {
    {
      std::lock_guard<std::mutex> lock(state.mu);
      setShown(state, state.phase, std::string(kPhaseSweep));
    }
    Progress progress = [&state](int done, int total) {
      std::lock_guard<std::mutex> lock(state.mu);
      setShown(state, state.done, done);
      setShown(state, state.total, total);
    };
    if (hooks.sweep) hooks.sweep(*ctx, store, progress);
  } else if (hooks.arp) {
    hooks.arp(store);
  }

  std::lock_guard<std::mutex> lock(state.mu);
  setShown(state, state.running, false);
  setShown(state, state.phase, std::string());
  setShown(state, state.finished, WallTime(std::chrono::system_clock::now()));
  cancel();
}

void stopScan(scanState& state) {
  std::lock_guard<std::mutex> lock(state.mu);
  if (state.cancel) state.cancel();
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
