// The state document: the direct device writer against the tree encoding, the
// document against the answer of the /api/state route, and the reuse of an
// unchanged answer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "app/app.h"
#include "base/version.h"
#include "http/routes.h"
#include "http/state.h"
#include "base/cancel.h"
#include "troubleshoot/computer.h"

namespace {

using namespace std::chrono_literals;

// Texts that exercise every rule of the string writer.
const std::vector<std::string>& trickyTexts() {
  static const std::vector<std::string> texts = {
      "",
      "Studio Desk",
      "<Cam> & co",
      "\xff\xfe invalid start",
      "cut short \xe2\x80",
      "line\xe2\x80\xa8sep\xe2\x80\xa9para",
      "quote \" backslash \\ slash / tab\t nl\n cr\r",
      std::string("nul\0byte", 8),
      "\x01\x1f\x7f controls",
      "overlong \xc0\xaf surrogate \xed\xa0\x80 too high \xf4\x90\x80\x80",
      "\xc3\x9cn\xc3\xaf" "c\xc3\xb8" "d\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x8e\xa5",
      "\\u003c already escaped",
  };
  return texts;
}

std::shared_ptr<const TxtMap> txt(TxtMap m) { return std::make_shared<const TxtMap>(std::move(m)); }

Device bareDevice(const std::string& ip) {
  Device d;
  d.IP = ip;
  d.Seen = WallTime(std::chrono::seconds(1761415922)) + std::chrono::nanoseconds(123456789);
  d.FirstSeen = d.Seen - std::chrono::minutes(5);
  return d;
}

// Every optional member set, with texts that need escapes.
Device fullDevice() {
  Device d = bareDevice("192.168.1.20");
  d.Name = "<Cam> & co";
  d.GoneSince = d.Seen + std::chrono::seconds(30);
  d.Host = "cam\xe2\x80\xa8" "1";
  d.Kinds = {"Camera", "AV"};
  d.Maker = "Acme \xff";
  d.Model = "X1 \"pro\"";
  d.Services = {
      {"_rtsp._tcp", "Cam", 554, txt({{"b", "2"}, {"a", "1"}, {"", "empty key"}, {"\xff", "<&>"}})},
      {"ONVIF", "", 0, nullptr},
      {"_http._tcp", "Web", 80, txt({})},  // an empty map is left out
      {"odd", "negative", -1, txt({{"k", ""}})},
  };
  d.Links = {{"Web page", "http://192.168.1.20/?a=1&b=<2>"}, {"", ""}};
  d.Ports = {22, 80, 443, 65535};
  d.MAC = "aa:bb:cc:dd:ee:ff";
  d.MACs = {"aa:bb:cc:dd:ee:01", "aa:bb:cc:dd:ee:ff"};
  d.Via = {"Bonjour", "Port scan"};
  return d;
}

// A device whose members come from the tricky texts, chosen by the generator.
Device randomDevice(std::mt19937& rng, int n) {
  const auto& texts = trickyTexts();
  auto text = [&] { return texts[rng() % texts.size()]; };
  auto some = [&](size_t most) { return rng() % (most + 1); };
  Device d = bareDevice("10.0." + std::to_string(n / 256) + "." + std::to_string(n % 256));
  d.Seen += std::chrono::nanoseconds(int64_t(rng() % 2000000000) - 1000000000);
  d.Name = text();
  if (rng() % 2) d.Host = text();
  for (size_t i = some(3); i > 0; --i) d.Kinds.push_back(text());
  if (rng() % 2) d.Maker = text();
  if (rng() % 2) d.Model = text();
  for (size_t i = some(3); i > 0; --i) {
    Service s{text(), text(), int(rng() % 3 == 0 ? 0 : rng() % 70000), nullptr};
    if (rng() % 3) {
      TxtMap m;
      for (size_t k = some(4); k > 0; --k) m[text()] = text();
      s.TXT = txt(std::move(m));
    }
    d.Services.push_back(std::move(s));
  }
  for (size_t i = some(2); i > 0; --i) d.Links.push_back({text(), text()});
  for (size_t i = some(3); i > 0; --i) d.Ports.push_back(int(rng() % 70000));
  if (rng() % 2) d.MAC = text();
  for (size_t i = some(3); i > 0; --i) d.MACs.push_back(text());  // one alone is left out
  for (size_t i = some(2); i > 0; --i) d.Via.push_back(text());
  return d;
}

std::string written(const std::vector<Device>& devices) {
  std::string out;
  appendDevicesJSON(out, devices);
  return out;
}

}  // namespace

TEST(DeviceWriter, SameBytesAsTheTreeEncoding) {
  Device unnamedWithHost = bareDevice("10.0.0.7");
  unnamedWithHost.Host = "studio-mac";
  Device emptyLists = bareDevice("10.0.0.8");
  emptyLists.Services = {{"", "", 0, nullptr}};
  Device epoch = bareDevice("0.0.0.1");
  epoch.Seen = WallTime{};
  Device beforeEpoch = bareDevice("odd text, not an address");
  beforeEpoch.Seen = WallTime{} - 1500ms;
  // Registered addresses: the vendor follows the address, with escapes and
  // non-ASCII text as the registry spells them.
  Device registered = fullDevice();
  registered.MAC = "ec:5b:73:00:00:01";
  Device registeredBare = bareDevice("10.0.0.9");
  registeredBare.MAC = "58:B5:68:00:00:01";

  std::vector<Device> tricky;
  for (size_t i = 0; i < trickyTexts().size(); ++i) {
    Device d = bareDevice("10.1.0." + std::to_string(i));
    const std::string& t = trickyTexts()[i];
    d.Name = d.Host = d.Maker = d.Model = d.MAC = t;
    d.Kinds = d.Via = {t, t};
    d.Services = {{t, t, 7, txt({{t, t}, {"z", t}})}};
    d.Links = {{t, t}};
    tricky.push_back(std::move(d));
  }

  struct Case {
    const char* what;
    std::vector<Device> devices;
  } cases[] = {
      {"no devices", {}},
      {"a bare record", {bareDevice("10.0.0.2")}},
      {"every member", {fullDevice()}},
      {"host without name, service without anything", {unnamedWithHost, emptyLists}},
      {"odd times and address text", {epoch, beforeEpoch}},
      {"vendors of registered addresses", {registered, registeredBare}},
      {"tricky texts in every member", tricky},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(written(c.devices), encodeJSON(devicesJSON(c.devices)));
  }

  // Many devices, generated: the two agree on all of them at once, and on
  // each alone.
  std::mt19937 rng(20251025);
  std::vector<Device> many;
  for (int i = 0; i < 400; ++i) many.push_back(randomDevice(rng, i));
  EXPECT_EQ(written(many), encodeJSON(devicesJSON(many)));
  for (const auto& d : many) ASSERT_EQ(written({d}), encodeJSON(devicesJSON({d}))) << d.IP;

  // It appends: what the buffer held stays in front.
  std::string out = "prefix";
  appendDevicesJSON(out, {bareDevice("10.0.0.2")});
  EXPECT_EQ(out, "prefix" + encodeJSON(devicesJSON({bareDevice("10.0.0.2")})));
}

namespace {

// The state answer built the plain way: a JSON tree of the five blocks,
// encoded whole. The route's cached document must give these bytes.
std::string routeAnswer(App& app) {
  std::map<std::string, Json> doc;
  doc["scan"] = scanJSON(app.scan);
  doc["computer"] = computerJSON(computerInfo(app.store));
  doc["devices"] = devicesJSON(app.store.List());
  doc["version"] = version;
  doc["watch"] = watchJSON(app.watch.snapshot(), firstFinish(app.scan));
  std::string tree = encodeJSON(jsonMap(doc)) + "\n";
  // The route of the table answers the cached document.
  for (const http::Route& r : routes(app)) {
    if (r.method != "GET" || r.path != "/api/state") continue;
    http::Request req;
    http::Response res;
    r.handler(req, res);
    EXPECT_TRUE(res.sharedBody);
    EXPECT_EQ(res.get("Content-Type"), "application/json");
    EXPECT_EQ(res.get("Cache-Control"), "no-store");
    if (res.sharedBody) {
      EXPECT_EQ(*res.sharedBody, tree);
    }
    return tree;
  }
  ADD_FAILURE() << "no /api/state route";
  return "";
}

// A door the test's sweep waits at until the test opens it.
struct Door {
  std::mutex mu;
  std::condition_variable cv;
  bool reached = false, open = false;
  void wait() {
    std::unique_lock<std::mutex> l(mu);
    reached = true;
    cv.notify_all();
    cv.wait(l, [&] { return open; });
  }
  void awaitReached() {
    std::unique_lock<std::mutex> l(mu);
    ASSERT_TRUE(cv.wait_for(l, 10s, [&] { return reached; })) << "the sweep never started";
  }
  void release() {
    std::lock_guard<std::mutex> l(mu);
    open = true;
    cv.notify_all();
  }
};

void addDevices(Store& store) {
  store.Update(std::string("192.168.1.20"), [](Device& d) {
    Device full = fullDevice();
    full.IP = d.IP;
    full.Seen = d.Seen;
    d = full;
  });
  store.Update(std::string("10.0.0.10"), [](Device& d) { d.Host = "studio-mac"; });
  store.Update(std::string("10.0.0.2"), [](Device& d) {
    d.SetName("Stage \xff <Box>", 3);
    d.AddKind("Dante");
    d.AddVia("Bonjour");
    d.AddService({"_netaudio-arc._udp", "Stage\xe2\x80\xa9" "Box", 4440, txt({{"id", "1"}})});
  });
  store.Update(std::string("9.255.255.255"), nullptr);
}

}  // namespace

TEST(StateDocument, SameBytesAsTheStateRoute) {
  App app;
  StateCache cache;
  app.hooks = ScanHooks{};
  EXPECT_EQ(*stateDocument(cache, app), routeAnswer(app)) << "empty store, never scanned";
  EXPECT_NE(stateDocument(cache, app)->find("\"devices\":[],"), std::string::npos);
  EXPECT_NE(stateDocument(cache, app)->find(R"("watch":{"every":0}})" "\n"), std::string::npos);

  // Nothing to run: it finishes at once and sets "finished". On a thread of
  // its own, as in the program: libstdc++ 12 skips the stop callback's
  // completion signal when the process has a single thread, and the next
  // scan's thread would then wait forever in the old context's destructor.
  std::thread([&] { app.startScan(false); }).join();
  addDevices(app.store);
  EXPECT_EQ(*stateDocument(cache, app), routeAnswer(app)) << "devices, a finished scan";

  // A deep scan held in its sweep, after a progress report.
  Door door;
  app.hooks.sweep = [&](CancelContext&, Store&, const Progress& progress,
                       const std::function<void()>& listened) -> std::string {
    listened();
    progress(37, 200);
    door.wait();
    return std::string();
  };
  std::thread scan([&] { app.startScan(true); });
  door.awaitReached();
  auto during = stateDocument(cache, app);
  EXPECT_EQ(*during, routeAnswer(app)) << "a running scan";
  EXPECT_NE(during->find(R"("scan":{"done":37,"finished":")"), std::string::npos) << *during;
  EXPECT_NE(during->find(R"("phase":"Checking every address","running":true,"total":200},"version":"1.0.0",)"
                             R"("watch":{"every":0,"since":")"),
            std::string::npos)
      << *during;
  door.release();
  scan.join();
  EXPECT_EQ(*stateDocument(cache, app), routeAnswer(app)) << "after the scan";
}

TEST(StateDocument, ReusesTheLastAnswerUntilSomethingChanges) {
  App app;
  StateCache cache;
  app.hooks = ScanHooks{};
  const std::string computer = R"({"findings":[],"interfaces":null})";
  auto first = stateDocument(cache, app, computer);
  EXPECT_EQ(stateDocument(cache, app, computer), first) << "nothing changed: the same bytes";

  app.store.Update(std::string("10.0.0.1"), nullptr);
  auto afterNew = stateDocument(cache, app, computer);
  EXPECT_NE(afterNew, first);
  EXPECT_NE(afterNew->find("10.0.0.1"), std::string::npos);
  EXPECT_EQ(stateDocument(cache, app, computer), afterNew);

  // A refresh that changes nothing but Seen is a change.
  std::this_thread::sleep_for(2ms);
  app.store.Update(std::string("10.0.0.1"), nullptr);
  auto afterRefresh = stateDocument(cache, app, computer);
  EXPECT_NE(afterRefresh, afterNew);
  EXPECT_NE(*afterRefresh, *afterNew);

  // Updates the store ignores are not.
  app.store.Update(std::string("127.0.0.1"), nullptr);
  app.store.Update(std::string("::1"), nullptr);
  EXPECT_EQ(stateDocument(cache, app, computer), afterRefresh);

  app.startScan(false);
  auto afterScan = stateDocument(cache, app, computer);
  EXPECT_NE(afterScan, afterRefresh);
  EXPECT_NE(afterScan->find("\"finished\":"), std::string::npos);
  stopScan(app.scan);  // changes none of the five values
  EXPECT_EQ(stateDocument(cache, app, computer), afterScan);

  const std::string other = R"({"findings":[{"level":"ok","text":"x"}],"interfaces":null})";
  auto afterComputer = stateDocument(cache, app, other);
  EXPECT_NE(afterComputer, afterScan);
  EXPECT_EQ(afterComputer->rfind("{\"computer\":" + other + ",\"devices\":", 0), 0u);
  EXPECT_EQ(stateDocument(cache, app, other), afterComputer);
  EXPECT_EQ(*stateDocument(cache, app, computer), *afterScan);
}

// Polls while writers update the store: once the writers are done, the next
// poll shows their last changes, whatever it had kept before.
TEST(StateDocument, PollsDuringUpdatesNeverKeepAnOldList) {
  App app;
  StateCache cache;
  app.hooks = ScanHooks{};
  std::atomic<bool> writing{true};
  std::thread poller([&] {
    while (writing) stateDocument(cache, app);
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t)
    writers.emplace_back([&, t] {
      for (int i = 0; i < 400; ++i)
        app.store.Update(std::vector<uint8_t>{10, 0, uint8_t(t), uint8_t(i % 40)}, [i](Device& d) { d.AddPort(i); });
    });
  for (auto& w : writers) w.join();
  writing = false;
  poller.join();
  EXPECT_EQ(*stateDocument(cache, app), routeAnswer(app));
}
