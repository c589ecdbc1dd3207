#include "app/listing.h"

#include <cerrno>
#include <cstdio>
#include <stop_token>
#include <string>
#include <thread>

#include "app/hooks.h"
#include "app/watch_listing.h"
#include "base/cancel.h"
#include "base/thread.h"
#include "devices/store.h"
#include "manuals/device_csv.h"
#include "manuals/library.h"
#include "platform/files.h"
#include "platform/interrupt.h"
#include "platform/platform.h"
#include "scan/controller.h"
#include "troubleshoot/computer.h"

namespace {

constexpr std::chrono::milliseconds kTick{100};

// The progress line: the phase, and the sweep's count once it has one.
std::string progressLine(const scanSnapshot& s) {
  std::string line = s.phase;
  if (s.total > 0)
    line += " " + std::to_string(s.done) + "/" + std::to_string(s.total) + " (" +
            std::to_string(static_cast<long long>(s.done) * 100 / s.total) + " %)";
  return line;
}

// Until the scan ends (stop requested): passes an interrupt on to the scan,
// and keeps the progress line up to date when standard error is a terminal.
void watchScan(std::stop_token stop, scanState& scan, bool terminal) {
  std::string shown;
  for (;;) {
    // A stop before the scan made its context would be lost: ask again each tick.
    if (interruptCaught()) stopScan(scan);
    if (terminal) {
      std::string line = progressLine(snapshotScan(scan));
      if (line != shown) say("\r" + line + "\x1b[K");
      shown = line;
    }
    if (!sleepUntil(stop, std::chrono::steady_clock::now() + kTick)) break;
  }
  if (terminal && !shown.empty()) say("\r\x1b[K");
}

std::string listText(const std::vector<Device>& devices, bool csv) {
  std::string json;
  appendDevicesJSON(json, devices);
  if (!csv) return json + "\n";
  const Json records = Json::parse(json, nullptr, false);  // our own writer's text
  // A line end after the last row too, so that line-by-line readers see it.
  return devicesCSV(records, readLibraryDoc(dataFolder().path).Manuals) + "\r\n";
}

}  // namespace

void say(const std::string& text) { std::fputs(text.c_str(), stderr); }

void runWatchedScan(Store& store, scanState& scan, const ScanHooks& hooks, bool deep) {
  // Without a thread to spare the scan runs unwatched.
  const auto watcher = startThread([&scan](std::stop_token stop) { watchScan(stop, scan, isTerminal(2)); });
  runScan(scan, store, hooks, deep);
}  // the watcher stops and is joined here

int runListing(const Options& options) {
  catchInterrupt();
  Store store;
  scanState scan;
  const ScanHooks hooks = productionHooks();
  if (options.watch > 0) return runWatchListing(store, scan, hooks, options);
  runWatchedScan(store, scan, hooks, options.deep);
  const std::string why = snapshotScan(scan).phase;  // a sweep that could not go on says why
  if (!why.empty()) say(why + "\n");

  const ComputerInfo computer = computerInfo(store);
  if (computer.Interfaces.empty() && !computer.Findings.empty()) {
    const Finding& f = computer.Findings.front();
    say(f.Text + (f.Fix.empty() ? "" : " " + f.Fix) + "\n");
  }
  const std::string text = listText(store.List(), options.csv);
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
    say("cannot write the list: " + systemErrorText(errno) + "\n");
    return 1;
  }
  return interruptCaught() ? 130 : 0;
}
