#pragma once
// The one-shot listing: `vantiro -list` runs one scan without the page (no
// port, no instance file, no browser, no watchdog, so it may run beside a
// running instance), then writes the device list to standard output: the
// state document's "devices" array followed by a line end, or with -csv the
// page's CSV export of the whole list followed by a line end (CR LF, as
// between its rows). The data folder is only read (the
// manuals named in the CSV), never written.
//
// While it runs, standard error shows the phase and the sweep's progress as
// one line that redraws itself when it is a terminal, and nothing when it is
// not. Ctrl-C stops the scan as the page's stop button does; what was found is
// still written. Without any network the list is empty and the computer's
// first finding goes to standard error.
//
// With -watch N it scans every N seconds until Ctrl-C and writes one JSON
// line per change instead (app/watch_listing.h).
//
// Thread rule: call from the main thread before any other thread starts; it
// runs the scan on that thread and joins every thread it starts.
#include "app/options.h"
#include "scan/controller.h"

// Runs the listing and returns the process's exit status: 0, 130 when an
// interrupt stopped the scan, 1 when the list could not be written.
int runListing(const Options& options);

// One scan on the calling thread while another thread passes an interrupt on
// to it and keeps the progress line on standard error up to date.
void runWatchedScan(Store& store, scanState& scan, const ScanHooks& hooks, bool deep);

// Standard error: unbuffered, so each call reaches the terminal at once.
void say(const std::string& text);
