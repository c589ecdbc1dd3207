// The link of a Linux interface, from the kernel's files (/sys/class/net).
// Plain file reads, so it builds everywhere and tests point it at a folder.
#include <charconv>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/interfaces.h"

namespace {

// The first line of a small file, without its line end; nothing when it
// cannot be read (the kernel refuses `speed` of a link that is down).
std::optional<std::string> firstLine(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  return line;
}

bool present(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::exists(p, ec);
}

bool wlanInUevent(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string line;
  while (in && std::getline(in, line))
    if (line == "DEVTYPE=wlan") return true;
  return false;
}

// A positive whole number of Mb/s; the kernel writes -1 (or 2^32-1 on old
// kernels) when the driver does not know.
unsigned speedOf(const std::optional<std::string>& text) {
  if (!text) return 0;
  unsigned long long v = 0;
  const char* end = text->data() + text->size();
  auto [at, ec] = std::from_chars(text->data(), end, v);
  if (ec != std::errc() || at != end || v == 0 || v >= 0xffffffffull) return 0;
  return static_cast<unsigned>(v);
}

}  // namespace

LinkFacts linkFromSysfs(const std::string& root, const std::string& name) {
  LinkFacts link;
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return link;
  const std::filesystem::path dir = std::filesystem::path(root) / name;
  if (present(dir / "wireless") || present(dir / "phy80211") || wlanInUevent(dir / "uevent"))
    link.medium = LinkMedium::wifi;
  else if (firstLine(dir / "type") == "1")  // ARPHRD_ETHER
    link.medium = LinkMedium::wired;
  link.speedMbps = speedOf(firstLine(dir / "speed"));
  const std::optional<std::string> duplex = firstLine(dir / "duplex");
  if (duplex == "full") link.duplex = LinkDuplex::full;
  else if (duplex == "half") link.duplex = LinkDuplex::half;
  return link;
}
