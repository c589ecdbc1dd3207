#pragma once
// `vantiro -list -watch N`: a scan every N seconds (quick, or deep with
// -deep) until Ctrl-C, and after each one a JSON line on standard output for
// every change since the one before: {"time","ip","key","event","name"},
// the event "gone" (at its goneSince), "back" (at its new sighting) or "new"
// (at its first sighting; not for what the first scan finds). The key is the
// device's hardware address when known, else its address. Each line is
// flushed as it is written, for a script that pages someone.
//
// Thread rule: as runListing.
#include <string>
#include <vector>

#include "app/options.h"
#include "devices/store.h"
#include "net/json.h"
#include "scan/controller.h"

// Returns 130 after an interrupt, 1 when standard output cannot be written.
int runWatchListing(Store& store, scanState& scan, const ScanHooks& hooks, const Options& options);

// The change lines between two lists of the same store, in address order.
std::vector<Json> presenceChanges(const std::vector<Device>& before, const std::vector<Device>& after);
