#include "scan/controller.h"

#include <chrono>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "scan/cancel.h"

void runScan(scanState& state, Store& store, const ScanHooks& hooks, bool deep) {
  auto ctx = std::make_shared<CancelContext>();
  std::function<void()> cancel = [ctx] { ctx->cancel(); };
  {
    std::lock_guard<std::mutex> lock(state.mu);
    if (state.running) return;
    state.running = true;
    state.cancel = cancel;
    state.started = std::chrono::system_clock::now();
    state.phase = kPhaseListening;
    state.done = 0;
    state.total = 0;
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
      state.phase = kPhaseSweep;
    }
    Progress progress = [&state](int done, int total) {
      std::lock_guard<std::mutex> lock(state.mu);
      state.done = done;
      state.total = total;
    };
    if (hooks.sweep) hooks.sweep(*ctx, store, progress);
  } else if (hooks.arp) {
    hooks.arp(store);
  }

  std::lock_guard<std::mutex> lock(state.mu);
  state.running = false;
  state.phase.clear();
  state.finished = std::chrono::system_clock::now();
  cancel();
}

void stopScan(scanState& state) {
  std::lock_guard<std::mutex> lock(state.mu);
  if (state.cancel) state.cancel();
}

Json scanJSON(scanState& state) {
  int done, total;
  bool running;
  std::string phase;
  WallTime finished;
  {
    std::lock_guard<std::mutex> lock(state.mu);
    done = state.done;
    total = state.total;
    running = state.running;
    phase = state.phase;
    finished = state.finished;
  }
  std::map<std::string, Json> m;
  m["done"] = done;
  if (finished != WallTime{}) m["finished"] = rfc3339Seconds(finished);
  m["phase"] = phase;
  m["running"] = running;
  m["total"] = total;
  return jsonMap(m);
}
