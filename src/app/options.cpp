#include "app/options.h"

#include <cerrno>
#include <cstdlib>

namespace {

const char* usage =
    "Usage of vantiro:\n"
    "  -no-browser\n"
    "    \tdo not open the browser\n"
    "  -port int\n"
    "    \tpreferred local port (default 47615)\n";

bool parseBool(const std::string& v, bool& out) {
  if (v == "1" || v == "t" || v == "T" || v == "true" || v == "TRUE" || v == "True") {
    out = true;
    return true;
  }
  if (v == "0" || v == "f" || v == "F" || v == "false" || v == "FALSE" || v == "False") {
    out = false;
    return true;
  }
  return false;
}

bool parseInt(const std::string& v, long long& out) {
  if (v.empty()) return false;
  size_t i = (v[0] == '+' || v[0] == '-') ? 1 : 0;
  if (i == v.size()) return false;
  for (size_t k = i; k < v.size(); ++k)
    if (v[k] < '0' || v[k] > '9') return false;
  errno = 0;
  char* end = nullptr;
  long long n = strtoll(v.c_str(), &end, 10);
  if (errno == ERANGE || *end != '\0') return false;
  out = n;
  return true;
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
    if (name.empty() || name[0] == '-' || name[0] == '=') return fail("bad flag syntax: " + a);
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
      r.message = usage;
      return r;
    }
    if (name == "no-browser") {
      bool b = true;
      if (hasValue && !parseBool(value, b))
        return fail("invalid boolean value \"" + value + "\" for -no-browser: parse error");
      r.options.noBrowser = b;
    } else if (name == "port") {
      if (!hasValue) {
        if (i + 1 >= args.size()) return fail("flag needs an argument: -port");
        value = args[++i];
      }
      long long n = 0;
      if (!parseInt(value, n)) return fail("invalid value \"" + value + "\" for flag -port: parse error");
      r.options.port = n;
    } else {
      return fail("flag provided but not defined: -" + name);
    }
  }
  return r;
}
