// The scan controller with fake producers: phases, one scan at a time, stop,
// progress, and the state block.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "app/app.h"
#include "http/routes.h"
#include "base/cancel.h"
#include "scan/controller.h"

namespace {

using namespace std::chrono_literals;

// A door producers wait at until the test opens it (or their scan is cancelled).
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  int waiting = 0;
  void release() {
    std::lock_guard<std::mutex> l(mu);
    open = true;
    cv.notify_all();
  }
  // Waits until opened or ctx is cancelled; true when opened.
  bool pass(CancelContext& ctx) {
    std::unique_lock<std::mutex> l(mu);
    ++waiting;
    cv.notify_all();
    while (!open && !ctx.cancelled()) {
      l.unlock();
      ctx.waitFor(10ms);
      l.lock();
    }
    --waiting;
    return open;
  }
  void awaitWaiters(int n) {
    std::unique_lock<std::mutex> l(mu);
    ASSERT_TRUE(cv.wait_for(l, 10s, [&] { return waiting >= n; })) << "producers never arrived";
  }
};

// Counts what ran, and remembers the phases seen from inside the producers.
struct Fakes {
  scanState state;
  Store store;
  Gate gate;
  std::atomic<int> listenerCalls{0}, sweeps{0}, arps{0};
  std::mutex mu;
  std::vector<std::string> phases;
  std::set<std::thread::id> listenerThreads;
  CancelContext* lastCtx = nullptr;
  bool gateListeners = false;
  bool gateSweep = false;
  std::vector<std::pair<int, int>> progressSteps{{50, 100}, {100, 100}};

  void notePhase() {
    std::string p;
    {
      std::lock_guard<std::mutex> l(state.mu);
      p = state.phase;
    }
    std::lock_guard<std::mutex> l(mu);
    phases.push_back(p);
  }

  ScanHooks hooks() {
    ScanHooks h;
    auto listener = [this](CancelContext& ctx, Store&) {
      ++listenerCalls;
      {
        std::lock_guard<std::mutex> l(mu);
        listenerThreads.insert(std::this_thread::get_id());
        lastCtx = &ctx;
      }
      notePhase();
      if (gateListeners) gate.pass(ctx);
    };
    h.mdns = h.wsd = h.ssdp = listener;
    h.sweep = [this](CancelContext& ctx, Store&, const Progress& progress,
                     const std::function<void()>& listened) -> std::string {
      ++sweeps;
      listened();  // as the real sweep: it knocks only once the listeners have ended
      notePhase();
      if (ctx.cancelled()) {  // stopped while listening: no knock, only the merge
        ++arps;
        return std::string();
      }
      for (auto [d, t] : progressSteps) {
        progress(d, t);
        if (gateSweep && d == progressSteps.front().first && !gate.pass(ctx)) {
          progress(d + 10, t);  // stopped: no further knocks
          break;
        }
      }
      ++arps;  // the sweep's own ARP merge
      return std::string();
    };
    h.arp = [this](Store&, const NeighbourSighting&) {
      ++arps;
      notePhase();
    };
    return h;
  }

  Json block() { return scanJSON(state); }
};

bool waitRunning(scanState& s, bool want) {
  for (int i = 0; i < 1000; ++i) {
    {
      std::lock_guard<std::mutex> l(s.mu);
      if (s.running == want) return true;
    }
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

}  // namespace

TEST(Scan, BlockBeforeAnyScanAndStopChangesNothing) {
  Fakes f;
  EXPECT_EQ(encodeJSON(f.block()), R"({"done":0,"phase":"","running":false,"total":0})");
  stopScan(f.state);
  EXPECT_EQ(encodeJSON(f.block()), R"({"done":0,"phase":"","running":false,"total":0})");
}

TEST(Scan, QuickScanListensSideBySideThenMergesARP) {
  Fakes f;
  auto before = std::chrono::system_clock::now();
  runScan(f.state, f.store, f.hooks(), false);
  EXPECT_EQ(f.listenerCalls, 3);
  EXPECT_EQ(f.listenerThreads.size(), 3u);
  EXPECT_EQ(f.sweeps, 0);
  EXPECT_EQ(f.arps, 1);
  EXPECT_EQ(f.phases, std::vector<std::string>(4, kPhaseListening));  // three listeners, then the merge
  Json b = f.block();
  EXPECT_EQ(b["running"], false);
  EXPECT_EQ(b["phase"], "");
  ASSERT_TRUE(b.contains("finished"));
  EXPECT_EQ(std::vector<std::string>({"done", "finished", "phase", "running", "total"}),
            [&] {
              std::vector<std::string> keys;
              for (auto& [k, v] : b.items()) keys.push_back(k);
              return keys;
            }());
  EXPECT_GE(f.state.finished, before);
  EXPECT_LE(f.state.started, f.state.finished);
  // The finished scan's context is cancelled, so nothing can keep waiting on it.
  ASSERT_NE(f.lastCtx, nullptr);
  EXPECT_TRUE(f.lastCtx->cancelled());
}

TEST(Scan, ListenersRunAtTheSameTime) {
  Fakes f;
  f.gateListeners = true;
  std::thread scan([&] { runScan(f.state, f.store, f.hooks(), false); });
  f.gate.awaitWaiters(3);  // all three are inside their windows at once
  f.gate.release();
  scan.join();
  EXPECT_EQ(f.arps, 1);
}

TEST(Scan, StartsWhileRunningAreDropped) {
  Fakes f;
  f.gateListeners = true;
  ScanHooks h = f.hooks();
  std::thread first([&] { runScan(f.state, f.store, h, false); });
  f.gate.awaitWaiters(3);
  std::vector<std::thread> more;
  for (int i = 0; i < 16; ++i) more.emplace_back([&, i] { runScan(f.state, f.store, h, i % 2 == 0); });
  for (auto& t : more) t.join();  // each returned while the first scan still runs
  EXPECT_EQ(f.block()["running"], true);
  EXPECT_EQ(f.block()["phase"], kPhaseListening);
  f.gate.release();
  first.join();
  EXPECT_EQ(f.listenerCalls, 3);
  EXPECT_EQ(f.sweeps, 0);  // a deep request during a quick scan changed nothing
  EXPECT_EQ(f.arps, 1);
}

// The sweep starts with the listeners (it resolves meanwhile), so a stop
// while listening leaves it only its merge: the sweep phase never shows.
TEST(Scan, StopWhileListeningSkipsTheSweepPhaseAndStillMerges) {
  Fakes f;
  f.gateListeners = true;
  std::thread scan([&] { runScan(f.state, f.store, f.hooks(), true); });
  f.gate.awaitWaiters(3);
  stopScan(f.state);
  scan.join();
  EXPECT_EQ(f.sweeps, 1);
  EXPECT_EQ(f.arps, 1);
  for (const auto& p : f.phases) EXPECT_EQ(p, kPhaseListening);
  Json b = f.block();
  EXPECT_EQ(b["done"], 0);
  EXPECT_EQ(b["total"], 0);
  EXPECT_EQ(b["running"], false);
  EXPECT_TRUE(b.contains("finished"));
  stopScan(f.state);  // stopping a finished scan is harmless
  EXPECT_EQ(f.block(), b);
}

TEST(Scan, DeepScanProgressStopDuringSweepAndReset) {
  Fakes f;
  f.gateSweep = true;
  std::thread scan([&] { runScan(f.state, f.store, f.hooks(), true); });
  f.gate.awaitWaiters(1);
  Json during = f.block();
  EXPECT_EQ(during["running"], true);
  EXPECT_EQ(during["phase"], kPhaseSweep);
  EXPECT_EQ(during["done"], 50);
  EXPECT_EQ(during["total"], 100);
  EXPECT_FALSE(during.contains("finished"));
  stopScan(f.state);
  scan.join();
  EXPECT_EQ(f.sweeps, 1);
  EXPECT_EQ(f.arps, 1);  // the sweep's own merge, not a second one
  Json after = f.block();
  EXPECT_EQ(after["running"], false);
  EXPECT_EQ(after["phase"], "");
  EXPECT_EQ(after["done"], 60);  // ended below total and kept
  EXPECT_EQ(after["total"], 100);
  ASSERT_TRUE(after.contains("finished"));

  // The next scan starts from 0 and shows the first one's finish meanwhile.
  std::this_thread::sleep_for(1100ms);  // finish times are whole seconds
  f.gateListeners = true;
  f.gate.open = false;  // no producer runs now
  std::thread second([&] { runScan(f.state, f.store, f.hooks(), false); });
  f.gate.awaitWaiters(3);
  Json mid = f.block();
  EXPECT_EQ(mid["running"], true);
  EXPECT_EQ(mid["phase"], kPhaseListening);
  EXPECT_EQ(mid["done"], 0);
  EXPECT_EQ(mid["total"], 0);
  EXPECT_EQ(mid["finished"], after["finished"]);
  f.gate.release();
  second.join();
  EXPECT_NE(f.block()["finished"], after["finished"]);
}

TEST(Scan, DeepScanRunsTheSweepAfterListening) {
  Fakes f;
  runScan(f.state, f.store, f.hooks(), true);
  EXPECT_EQ(f.phases, (std::vector<std::string>{kPhaseListening, kPhaseListening, kPhaseListening, kPhaseSweep}));
  EXPECT_EQ(f.sweeps, 1);
  EXPECT_EQ(f.arps, 1);
  EXPECT_EQ(f.block()["done"], 100);
  EXPECT_EQ(f.block()["total"], 100);
}

// The block's version moves with each change of its five values, and only then.
TEST(Scan, VersionMovesWhenTheBlockChanges) {
  scanState state;
  Store store;
  std::vector<uint64_t> seen{scanVersion(state)};  // appended on the scan's thread, read after it
  auto note = [&] { seen.push_back(scanVersion(state)); };
  ScanHooks h;
  h.mdns = [&](CancelContext&, Store&) { note(); };
  h.sweep = [&](CancelContext&, Store&, const Progress& progress, const std::function<void()>& listened) -> std::string {
    listened();
    note();
    progress(50, 100);
    note();
    progress(50, 100);  // the same values again
    note();
    progress(50, 101);
    note();
    return std::string();
  };
  runScan(state, store, h, true);
  note();
  stopScan(state);  // changes none of the five
  note();
  ASSERT_EQ(seen.size(), 8u);
  const char* steps[] = {"start",           "sweep phase", "first progress", "same progress",
                         "changed total",   "finish",      "stop after finish"};
  const bool moves[] = {true, true, true, false, true, true, false};
  for (size_t i = 0; i < 7; ++i) EXPECT_EQ(seen[i + 1] != seen[i], moves[i]) << steps[i];
  EXPECT_EQ(snapshotScan(state).version, seen.back());
}

// Stops and reads from other threads while scans, each on a thread of its
// own, start and end one after another: every scan ends, and each context is
// let go of on another thread than the stops that reach it. Under the thread
// sanitizer this shows that a stop never races a context's end.
TEST(Scan, StopsFromOtherThreadsNeverHangOrRace) {
  scanState state;
  Store store;
  ScanHooks h;
  h.mdns = [](CancelContext& ctx, Store&) { ctx.waitFor(2ms); };
  h.sweep = [](CancelContext& ctx, Store&, const Progress& progress, const std::function<void()>&) -> std::string {
    progress(1, 2);
    ctx.waitFor(2ms);
    progress(2, 2);
    return std::string();
  };
  h.arp = [](Store&, const NeighbourSighting&) {};
  std::atomic<bool> over{false};
  std::atomic<int> stops{0};
  std::vector<std::jthread> stoppers;
  for (int i = 0; i < 3; ++i)
    stoppers.emplace_back([&] {
      while (!over) {
        stopScan(state);
        snapshotScan(state);
        ++stops;
        std::this_thread::yield();
      }
    });
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 100; ++i) std::jthread([&, i] { runScan(state, store, h, i % 2 == 0); });
  over = true;
  stoppers.clear();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
  EXPECT_GT(stops.load(), 0);
  EXPECT_FALSE(snapshotScan(state).running);
}

// POST /api/scan: deep only when the first "deep" value is exactly "1".
TEST(Scan, ScanRouteChoosesDeepOnlyForOne) {
  struct Case {
    std::multimap<std::string, std::string> params;
    bool deep;
  } cases[] = {
      {{}, false},
      {{{"deep", "1"}}, true},
      {{{"deep", "true"}}, false},
      {{{"deep", "yes"}}, false},
      {{{"deep", ""}}, false},
      {{{"deep", "0"}, {"deep", "1"}}, false},
      {{{"deep", "1"}, {"deep", "0"}}, true},
  };
  for (const auto& c : cases) {
    App app;
    std::atomic<int> sweeps{0}, arps{0};
    app.hooks = ScanHooks{};
    app.hooks.sweep = [&](CancelContext&, Store&, const Progress&, const std::function<void()>&) -> std::string { ++sweeps; return std::string(); };
    app.hooks.arp = [&](Store&, const NeighbourSighting&) { ++arps; };
    const http::Route* scan = nullptr;
    auto table = routes(app);
    for (const auto& r : table)
      if (r.method == "POST" && r.path == "/api/scan") scan = &r;
    ASSERT_NE(scan, nullptr);
    EXPECT_TRUE(scan->guarded);
    http::Request req;
    req.method = "POST";
    for (const auto& [k, v] : c.params) req.query += (req.query.empty() ? "" : "&") + k + "=" + v;
    http::Response res;
    scan->handler(req, res);
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.body, "{\"ok\":true}\n");
    // The handler answered at once; the scan runs on its own thread.
    for (int i = 0; i < 500 && sweeps + arps == 0; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(waitRunning(app.scan, false));
    EXPECT_EQ(sweeps, c.deep ? 1 : 0) << (c.params.empty() ? "" : c.params.begin()->second);
    EXPECT_EQ(arps, c.deep ? 0 : 1);
  }
}

// A sweep that could not go on leaves its reason as the finished scan's
// phase, with its progress below the total; the next scan starts afresh.
TEST(Scan, SweepThatCannotGoOnLeavesItsReason) {
  scanState state;
  Store store;
  ScanHooks h;
  h.sweep = [](CancelContext&, Store&, const Progress& progress, const std::function<void()>&) -> std::string {
    progress(0, 80);
    progress(16, 80);
    return "Stopped early: out of files";
  };
  runScan(state, store, h, true);
  scanSnapshot s = snapshotScan(state);
  EXPECT_FALSE(s.running);
  EXPECT_EQ(s.phase, "Stopped early: out of files");
  EXPECT_EQ(s.done, 16);
  EXPECT_EQ(s.total, 80);
  runScan(state, store, h, false);  // a quick scan runs no sweep
  EXPECT_EQ(snapshotScan(state).phase, "");
}
