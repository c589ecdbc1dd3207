// Times one GET /api/state body at N devices (default 5,000): the tree-built
// answer the route writes today (list sorted by ipLess, a JSON tree, its
// encoding) against stateDocument, after a change and with nothing changed.
// Prints the median CPU time per answer of each path. No network is used.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "app/app.h"
#include "http/state.h"
#include "troubleshoot/computer.h"
#include "base/version.h"

namespace {

double cpuMicros() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e6 + ts.tv_nsec / 1e3;
}

// Median CPU microseconds of `rounds` runs of `f`.
double median(int rounds, const std::function<void()>& f) {
  std::vector<double> t;
  for (int i = 0; i < rounds; ++i) {
    double t0 = cpuMicros();
    f();
    t.push_back(cpuMicros() - t0);
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

// Devices as a show network gives them: a name, kinds, services with TXT
// facts, a web page, open ports, a hardware address.
void fill(Store& store, int n) {
  auto facts = std::make_shared<const TxtMap>(
      TxtMap{{"txtvers", "1"}, {"model", "XP-200"}, {"vendor", "Acme"}, {"path", "/"}, {"id", "a1b2c3"}});
  for (int i = 0; i < n; ++i) {
    std::vector<uint8_t> ip{10, uint8_t(i / 65536), uint8_t(i / 256 % 256), uint8_t(i % 256 + (i % 256 == 0))};
    store.Update(ip, [&](Device& d) {
      d.SetName("Stage box " + std::to_string(i) + " <main>", 3);
      d.AddKind(i % 3 ? "Dante" : "NDI");
      d.AddKind("AV");
      d.SetMaker("Acme Audio");
      d.SetModel("XP-" + std::to_string(i % 40));
      d.AddService({"_netaudio-arc._udp", "Stage box " + std::to_string(i), 4440, facts});
      d.AddService({"_http._tcp", "Web", 80, nullptr});
      d.AddLink("Web page", "http://" + d.IP + "/");
      d.AddPort(80);
      d.AddPort(443);
      d.MAC = "aa:bb:cc:00:" + std::to_string(i % 90 + 10) + ":01";
      d.AddVia("Bonjour");
      d.AddVia("Port scan");
    });
  }
}

// The body the route builds today.
std::string treeAnswer(App& app) {
  std::vector<Device> list = app.store.List();
  std::sort(list.begin(), list.end(), [](const Device& a, const Device& b) { return ipLess(a.IP, b.IP); });
  std::map<std::string, Json> doc;
  doc["scan"] = scanJSON(app.scan);
  doc["computer"] = computerJSON(computerInfo());
  doc["devices"] = devicesJSON(list);
  doc["version"] = version;
  doc["watch"] = watchJSON(app.watch.snapshot(), firstFinish(app.scan));
  return encodeJSON(jsonMap(doc)) + "\n";
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 5000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 41;
  App app;
  StateCache cache;  // the state route's cache, held here as the route set holds it
  fill(app.store, n);

  std::string tree = treeAnswer(app);
  bool same = tree == *stateDocument(cache, app);
  std::printf("%d devices, %zu bytes per answer, same bytes: %s, median of %d\n", n, tree.size(),
              same ? "yes" : "NO", rounds);

  size_t sink = 0;
  double old = median(rounds, [&] { sink += treeAnswer(app).size(); });
  int next = 0;
  double changed = median(rounds, [&] {
    app.store.Update(std::vector<uint8_t>{10, 0, 0, uint8_t(1 + next++ % 200)}, nullptr);
    sink += stateDocument(cache, app)->size();
  });
  double unchanged = median(rounds, [&] { sink += stateDocument(cache, app)->size(); });
  double computer = median(rounds, [&] { sink += encodeJSON(computerJSON(computerInfo())).size(); });
  double list = median(rounds, [&] { sink += app.store.List().size(); });
  std::vector<Device> copies = app.store.List();
  double write = median(rounds, [&] {
    std::string out;
    appendDevicesJSON(out, copies);
    sink += out.size();
  });

  std::printf("tree-built answer (today's route):  %9.0f us\n", old);
  std::printf("stateDocument after a change:       %9.0f us  (%.1fx less)\n", changed, old / changed);
  std::printf("stateDocument, nothing changed:     %9.1f us  (%.0fx less)\n", unchanged, old / unchanged);
  std::printf("  of which the computer block:      %9.1f us\n", computer);
  std::printf("  List() copy alone:                %9.0f us\n", list);
  std::printf("  appendDevicesJSON alone:          %9.0f us\n", write);
  return sink == 0;
}
