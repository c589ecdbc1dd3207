#include "app/options.h"

#include "app/watch.h"

#include <cerrno>
#include <cstdlib>
#include <optional>

namespace {

const char* usage =
    "usage: vantiro [options]\n"
    "  --no-browser   do not open the browser\n"
    "  --port N       preferred local port (default 47615)\n"
    "  --list         scan once without the page, print the devices as JSON, end\n"
    "  --deep         with --list: a deep scan (every address, eight ports each)\n"
    "  --csv          with --list: print the page's CSV export instead of JSON\n"
    "  --watch N      with --list: scan every N seconds (15 to 3600) until Ctrl-C,\n"
    "                 printing one JSON line per device that goes, comes back or is new\n"
    "  --help         show this list\n";

std::optional<bool> parseBool(const std::string& v) {
  if (v == "1" || v == "t" || v == "T" || v == "true" || v == "TRUE" || v == "True") return true;
  if (v == "0" || v == "f" || v == "F" || v == "false" || v == "FALSE" || v == "False") return false;
  return std::nullopt;
}

// A signed decimal integer that fits a long long, nothing else.
std::optional<long long> parseInt(const std::string& v) {
  size_t i = (!v.empty() && (v[0] == '+' || v[0] == '-')) ? 1 : 0;
  if (i == v.size()) return std::nullopt;
  for (size_t k = i; k < v.size(); ++k)
    if (v[k] < '0' || v[k] > '9') return std::nullopt;
  errno = 0;
  char* end = nullptr;
  long long n = strtoll(v.c_str(), &end, 10);
  if (errno == ERANGE || *end != '\0') return std::nullopt;
  return n;
}

// The options that are switched on or off: the field that `name` sets.
bool* switchNamed(Options& o, const std::string& name) {
  if (name == "no-browser") return &o.noBrowser;
  if (name == "list") return &o.list;
  if (name == "deep") return &o.deep;
  if (name == "csv") return &o.csv;
  return nullptr;
}

OptionsResult fail(const std::string& why) {
  OptionsResult r;
  r.exit = true;
  r.exitCode = 2;
  r.message = why + "\n" + usage;
  return r;
}

}  // namespace

OptionsResult parseOptions(const std::vector<std::string>& args) {
  OptionsResult r;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.size() < 2 || a[0] != '-') break;  // first non-option ("-" alone too)
    size_t dashes = (a[1] == '-') ? 2 : 1;
    if (dashes == 2 && a.size() == 2) break;  // "--" ends the options
    std::string name = a.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') return fail("cannot read option " + a);
    std::string value;
    bool hasValue = false;
    size_t eq = name.find('=');
    if (eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      hasValue = true;
    }
    if (name == "h" || name == "help") {
      r.exit = true;
      r.exitCode = 0;
      r.help = true;
      r.message = usage;
      return r;
    }
    if (bool* flag = switchNamed(r.options, name)) {
      std::optional<bool> b = hasValue ? parseBool(value) : true;
      if (!b) return fail("option -" + name + " takes true or false, not \"" + value + "\"");
      *flag = *b;
    } else if (name == "port" || name == "watch") {
      if (!hasValue) {
        if (i + 1 >= args.size()) return fail("option -" + name + " needs a value");
        value = args[++i];
      }
      std::optional<long long> n = parseInt(value);
      if (!n) return fail("option -" + name + " takes a whole number, not \"" + value + "\"");
      if (name == "port") r.options.port = *n;
      else if (*n < Watch::minEvery || *n > Watch::maxEvery) return fail("option -watch takes 15 to 3600 seconds");
      else r.options.watch = int(*n);
    } else {
      return fail("unknown option -" + name);
    }
  }
  if (!r.options.list && (r.options.deep || r.options.csv || r.options.watch))
    return fail(std::string("option -") + (r.options.deep ? "deep" : r.options.csv ? "csv" : "watch") +
                " needs -list");
  if (r.options.csv && r.options.watch) return fail("option -watch writes JSON lines: it cannot go with -csv");
  return r;
}
