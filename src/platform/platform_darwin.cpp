// macOS: "Library/Application Support" in the home folder, "open" as the opener.
#include <cstdlib>
#include <sys/random.h>

#include "platform/platform.h"
#include "platform/spawn.h"

DataFolder dataFolder() {
  const char* home = getenv("HOME");
  if (home && *home) return {std::string(home) + "/Library/Application Support/Tarnwick Scanner", 0755};
  return tempDataFolder();
}

std::optional<std::string> runtimeFolder() { return std::nullopt; }

void openURL(const std::string& address) { spawnDetached({"open", address}); }
void openFolder(const std::string& path) { spawnDetached({"open", path}); }

std::optional<std::string> arpSource() { return runCapture({"arp", "-a", "-n"}, size_t(64) << 20); }

void prepareProcess() {}
