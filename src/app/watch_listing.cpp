#include "app/watch_listing.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <map>
#include <thread>

#include "app/listing.h"
#include "platform/files.h"
#include "platform/interrupt.h"

namespace {

Json changeLine(const Device& d, const char* event, WallTime at) {
  Json j = Json::object();
  j["time"] = rfc3339Nano(at);
  j["ip"] = d.IP;
  j["key"] = d.MAC.empty() ? d.IP : d.MAC;
  j["event"] = event;
  j["name"] = d.Name;
  return j;
}

bool gone(const Device& d) { return d.GoneSince != WallTime{}; }

// Waits until `until` or an interrupt; false after an interrupt.
bool waitUntil(std::chrono::steady_clock::time_point until) {
  while (!interruptCaught()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) return true;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(until - now,
                                                                              std::chrono::milliseconds(100)));
  }
  return false;
}

bool writeLines(const std::vector<Json>& lines) {
  for (const Json& line : lines) {
    const std::string text = encodeJSON(line) + "\n";
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) return false;
  }
  return std::fflush(stdout) == 0;
}

}  // namespace

std::vector<Json> presenceChanges(const std::vector<Device>& before, const std::vector<Device>& after) {
  std::map<std::string, const Device*> was;
  for (const Device& d : before) was[d.IP] = &d;
  std::vector<Json> out;
  for (const Device& d : after) {
    const auto it = was.find(d.IP);
    if (it == was.end()) out.push_back(changeLine(d, "new", d.FirstSeen));
    else if (gone(d) && !gone(*it->second)) out.push_back(changeLine(d, "gone", d.GoneSince));
    else if (!gone(d) && gone(*it->second)) out.push_back(changeLine(d, "back", d.Seen));
  }
  return out;
}

int runWatchListing(Store& store, scanState& scan, const ScanHooks& hooks, const Options& options) {
  const auto every = std::chrono::seconds(options.watch);
  auto next = std::chrono::steady_clock::now();
  std::vector<Device> known;
  for (bool first = true;; first = false) {
    next += every;
    runWatchedScan(store, scan, hooks, options.deep);
    std::vector<Device> now = store.List();
    if (!first && !writeLines(presenceChanges(known, now))) {
      say("cannot write the changes: " + systemErrorText(errno) + "\n");
      return 1;
    }
    known = std::move(now);
    if (!waitUntil(std::max(next, std::chrono::steady_clock::now()))) return 130;
  }
}
