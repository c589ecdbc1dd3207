#include "sweep/arp.h"

#include <re2/re2.h>
#include <set>
#include <string_view>

#include "devices/store.h"
#include "platform/neighbours.h"
#include "platform/platform.h"

namespace {

// Six groups of two lower-case hexadecimal digits joined by ':'.
std::string canonicalMAC(std::string_view text) {
  std::string out;
  std::string field;
  auto flush = [&] {
    if (field.empty()) return;
    if (!out.empty()) out += ':';
    if (field.size() == 1) out += '0';
    out += field;
    field.clear();
  };
  for (char c : text) {
    if (c == ':' || c == '-') {
      flush();
    } else {
      field += (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    }
  }
  flush();
  return out;
}

bool dropped(const std::string& mac) {
  return mac == "ff:ff:ff:ff:ff:ff" || mac.rfind("01:00:5e", 0) == 0 || mac == "00:00:00:00:00:00";
}

// A line of the kernel's table ("198.18.1.11  0x1  0x2  02:42:c6:12:01:0b  *  eth0")
// whose flags lack ATF_COM (0x2): the neighbour is unresolved (incomplete or
// failed), and the hardware address shown is only the last one it had.
bool unresolvedKernelEntry(const re2::StringPiece& line) {
  static const RE2 kernelRE(R"(^\s*\d{1,3}(?:\.\d{1,3}){3}\s+0x[0-9a-fA-F]+\s+0x([0-9a-fA-F]+)\b)");
  re2::StringPiece flags;
  if (!RE2::PartialMatch(line, kernelRE, &flags)) return false;
  const char last = flags[flags.size() - 1];  // ATF_COM lies in the lowest hexadecimal digit
  const int low = last <= '9' ? last - '0' : (last | 0x20) - 'a' + 10;
  return (low & 0x2) == 0;
}

}  // namespace

ArpTable parseARP(const std::string& text) {
  static const RE2 addrRE(R"(\b(\d{1,3}(?:\.\d{1,3}){3})\b)");
  static const RE2 macRE(R"(\b([0-9a-fA-F]{1,2}(?:[:-][0-9a-fA-F]{1,2}){5})\b)");
  ArpTable table;
  std::string_view rest(text);
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    re2::StringPiece line(rest.data(), nl == std::string_view::npos ? rest.size() : nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    re2::StringPiece addr, hw;
    if (!RE2::PartialMatch(line, addrRE, &addr)) continue;
    if (unresolvedKernelEntry(line)) continue;
    if (!RE2::PartialMatch(line, macRE, &hw)) continue;
    std::string mac = canonicalMAC(std::string_view(hw.data(), hw.size()));
    if (dropped(mac)) continue;
    table[std::string(addr)] = mac;
  }
  return table;
}

ArpTable arpTable() {
  std::optional<std::string> text = arpSource();
  return text ? parseARP(*text) : ArpTable{};
}

void readARP(Store& store) { mergeARP(store, arpTable()); }

std::set<std::string> sharedHardware(const ArpTable& table) {
  std::map<std::string, size_t> count;
  for (const auto& [addr, mac] : table) ++count[mac];
  std::set<std::string> shared;
  for (const auto& [mac, n] : count)
    if (n > proxyHardwareShare) shared.insert(mac);
  return shared;
}

void mergeARP(Store& store, const ArpTable& table) { mergeARP(store, table, sharedHardware(table)); }

void mergeARP(Store& store, const ArpTable& table, const std::set<std::string>& shared) {
  for (const auto& [addr, mac] : table) {
    if (shared.count(mac)) {
      // A proxy's entry is no sighting of the device and creates none: it
      // only marks a known device as behind the proxy and gives it the
      // shared address when it has none.
      store.Note(addr, [mac = mac](Device& d) {
        if (d.MAC.empty()) d.MAC = mac;
        d.behindProxy = true;
      });
      continue;
    }
    // A complete entry proves its address answered.
    store.Update(addr, [mac = mac](Device& d) {
      if (d.MAC.empty()) d.MAC = mac;
      d.behindProxy = false;
    }, Proof::ownAddress);
  }
}

TimedArpTable timedArpTable() {
  TimedArpTable out;
  const std::optional<std::vector<NeighbourEntry>> entries = neighbourEntries();
  if (!entries) {
    for (auto& [addr, mac] : arpTable()) out[addr] = {mac, std::nullopt};
    return out;
  }
  const auto now = std::chrono::steady_clock::now();
  for (const NeighbourEntry& e : *entries) {
    if (!e.complete || e.hardware.empty() || dropped(e.hardware)) continue;
    std::optional<std::chrono::steady_clock::time_point> confirmed;
    if (e.confirmedAgo) confirmed = now - *e.confirmedAgo;
    out[ipText(e.ip)] = {e.hardware, confirmed};
  }
  return out;
}

bool answeredSince(const ArpSighting& seen, std::chrono::steady_clock::time_point since) {
  return !seen.confirmed || *seen.confirmed >= since;
}

ArpTable sweptTable(const TimedArpTable& table, const std::set<IPv4>& asked,
                    std::chrono::steady_clock::time_point since, const std::set<IPv4>& knocked) {
  ArpTable out;
  for (const auto& [addr, seen] : table) {
    const std::optional<IPv4> ip = parseIPv4(addr);
    if (!ip || !asked.count(*ip) || answeredSince(seen, since) || knocked.count(*ip)) out[addr] = seen.mac;
  }
  return out;
}

void mergeSwept(Store& store, const TimedArpTable& table, const std::set<IPv4>& asked,
                std::chrono::steady_clock::time_point since, const std::set<IPv4>& knocked) {
  ArpTable whole;
  for (const auto& [addr, seen] : table) whole[addr] = seen.mac;
  mergeARP(store, sweptTable(table, asked, since, knocked), sharedHardware(whole));
}

void noteAnswers(WireLog& wire, const TimedArpTable& table) {
  ArpTable whole;
  for (const auto& [addr, seen] : table) whole[addr] = seen.mac;
  const std::set<std::string> shared = sharedHardware(whole);
  for (const auto& [addr, seen] : table)
    if (!shared.count(seen.mac))
      if (const std::optional<IPv4> ip = parseIPv4(addr)) wire.answered(*ip, seen.mac, seen.confirmed);
}

TimedArpTable timedArpTable(WireLog& wire) {
  TimedArpTable table = timedArpTable();
  noteAnswers(wire, table);
  return table;
}
