#pragma once
// The command line: options "port", "no-browser" and the one-shot listing's
// "list", "deep", "csv" and "watch", written with one or two dashes, a value
// after "=" or as the next argument. Parsing stops at the first argument that
// is not an option, or after "--". The messages are this program's own words:
// the error's line, then the option list. A plain function without shared
// state: any thread.
#include <string>
#include <vector>

struct Options {
  long long port = 47615;
  bool noBrowser = false;
  bool list = false;  // one scan, the device list on standard output, no page
  bool deep = false;  // with list: a deep scan
  bool csv = false;   // with list: the page's CSV export instead of JSON
  int watch = 0;      // with list: scan every `watch` seconds, one JSON line per change; 0: once
};

struct OptionsResult {
  Options options;
  bool exit = false;    // the program ends at once with exitCode
  int exitCode = 0;     // 0 for help, 2 for a bad option
  bool help = false;    // the list was asked for: message goes to standard output
  std::string message;  // the error (if any) and the option list; standard error unless help
};

OptionsResult parseOptions(const std::vector<std::string>& args);
