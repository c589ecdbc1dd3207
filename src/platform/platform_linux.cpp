// Linux: XDG configuration folder, $BROWSER or xdg-open as the opener.
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/random.h>

#include "platform/platform.h"
#include "platform/spawn.h"

DataFolder dataFolder() {
  const char* xdg = getenv("XDG_CONFIG_HOME");
  const char* home = getenv("HOME");
  if (xdg && *xdg && xdg[0] == '/') return {std::string(xdg) + "/Tarnwick Scanner", 0755};
  if (home && *home) return {std::string(home) + "/.config/Tarnwick Scanner", 0755};
  return tempDataFolder();
}

std::optional<std::string> runtimeFolder() {
  const char* dir = getenv("XDG_RUNTIME_DIR");
  if (dir && dir[0] == '/') return std::string(dir);
  return std::nullopt;
}

static void openWith(const std::string& arg) {
  const char* browser = getenv("BROWSER");
  std::string opener = browser && *browser ? browser : "xdg-open";
  spawnDetached({opener, arg});
}

void openURL(const std::string& address) { openWith(address); }
void openFolder(const std::string& path) { openWith(path); }

// The kernel's neighbour table: read directly, so no command has to exist and
// no reverse name look-up can stall on a network without DNS.
std::optional<std::string> arpSource() {
  std::ifstream in("/proc/net/arp", std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return s.str();
}

void prepareProcess() {}
