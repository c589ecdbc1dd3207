// The watch: its interval text, its ticks on a shortened clock, and the
// POST /api/watch route with the state document's "watch" block.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/app.h"
#include "app/watch.h"
#include "http/routes.h"
#include "http/state.h"

using namespace std::chrono_literals;

TEST(Watch, IntervalText) {
  struct Case {
    const char* text;
    std::optional<int> want;
  } cases[] = {
      {"0", 0},        {"15", 15},      {"30", 30},      {"3600", 3600},  {"0030", 30},
      {"14", {}},      {"3601", {}},    {"-15", {}},     {"+15", {}},     {"15.5", {}},
      {"", {}},        {" 15", {}},     {"15s", {}},     {"99999", {}},   {"1e3", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(Watch::interval(c.text), c.want) << '"' << c.text << '"';
}

// One second of the watch lasts 2 ms here: every=15 ticks every 30 ms.
TEST(Watch, TicksWhileOnAndStopsWhenSetToZero) {
  std::atomic<int> ticks{0};
  Watch w([&] { ++ticks; }, 2ms);
  EXPECT_EQ(w.snapshot().every, 0);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(ticks, 0) << "off: no tick";

  const WallTime before = std::chrono::system_clock::now();
  ASSERT_TRUE(w.set(15).ok());
  const Watch::Snapshot on = w.snapshot();
  EXPECT_EQ(on.every, 15);
  EXPECT_GE(on.since, before);
  EXPECT_GT(on.next, on.since);
  for (int i = 0; i < 500 && ticks < 3; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_GE(ticks, 3);
  EXPECT_GT(w.snapshot().next, on.next) << "each tick moves the next one on";
  EXPECT_GT(w.snapshot().version, on.version);

  ASSERT_TRUE(w.set(30).ok());
  EXPECT_EQ(w.snapshot().since, on.since) << "a new interval is the same watch";

  ASSERT_TRUE(w.set(0).ok());
  const int stopped = ticks;
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(ticks, stopped) << "off again: no further tick";
  EXPECT_EQ(w.snapshot().every, 0);
  EXPECT_EQ(w.snapshot().next, WallTime{});
}

namespace {

http::Response post(App& app, const std::string& query) {
  for (const http::Route& r : routes(app)) {
    if (r.method != "POST" || r.path != "/api/watch") continue;
    EXPECT_TRUE(r.guarded);
    http::Request req;
    req.method = "POST";
    req.query = query;
    http::Response res;
    r.handler(req, res);
    return res;
  }
  ADD_FAILURE() << "no /api/watch route";
  return {};
}

}  // namespace

TEST(Watch, RouteSetsTheWatchAndRefusesOtherValues) {
  App app;
  app.hooks = ScanHooks{};
  StateCache cache;
  for (const char* bad : {"", "every=", "every=10", "every=3601", "every=abc", "every=-1", "every=20.5", "deep=1"}) {
    const http::Response res = post(app, bad);
    EXPECT_EQ(res.status, 400) << bad;
    EXPECT_EQ(res.get("Content-Type"), "text/plain; charset=utf-8") << bad;
    EXPECT_NE(res.body.find("from 15 to 3600"), std::string::npos) << res.body;
  }
  EXPECT_EQ(app.watch.snapshot().every, 0) << "a refused value changes nothing";
  EXPECT_NE(stateDocument(cache, app)->find(R"("watch":{"every":0}})"), std::string::npos);

  http::Response on = post(app, "every=45");
  EXPECT_EQ(on.status, 200);
  EXPECT_EQ(on.body, "{\"ok\":true}\n");
  const std::string doc = *stateDocument(cache, app);
  EXPECT_NE(doc.find(R"("watch":{"every":45,"next":")"), std::string::npos) << doc;
  EXPECT_NE(doc.find(R"(","since":")"), std::string::npos) << doc;

  EXPECT_EQ(post(app, "every=0").status, 200);
  EXPECT_NE(stateDocument(cache, app)->find(R"("watch":{"every":0}})"), std::string::npos)
      << "stopped, and no scan has finished yet";
}
