#pragma once
// The system's ARP table: address text -> hardware address in canonical form
// (six lower-case two-digit groups joined by ':'), without broadcast,
// all-zero and IPv4-multicast (01:00:5e) entries. Never fails: an unreadable
// table is an empty one.
#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "base/ipv4.h"

class Store;
class WireLog;

using ArpTable = std::map<std::string, std::string>;

ArpTable arpTable();

// Parses text in the form of `arp -a` output (macOS or Linux) or of the
// kernel's /proc/net/arp, line by line. Only resolved neighbours are entries:
// `arp -a` prints no hardware address for the others, while the kernel's
// table keeps the last one it had, so its lines count only with the
// "complete" flag (ATF_COM, 0x2).
ArpTable parseARP(const std::string& text);

// Merges a fresh arpTable() into the store: sets MAC where a device has none.
// Each entry proves its device (Proof::ownAddress): only the address itself
// completes a neighbour entry, unless one host answers for many (below).
void readARP(Store& store);

// readARP's merge of a given table. Addresses that do not parse are ignored
// by the store; every other entry creates or refreshes its device, except
// that a hardware address standing for more than proxyHardwareShare addresses
// (one host answering for many: proxy ARP, or a flood) creates no device,
// proves none and is no sighting (Store::Note): it only marks a known device
// as behind a proxy and fills in its MAC when it has none.
void mergeARP(Store& store, const ArpTable& table);
// The same with the hardware addresses that stand for many addresses given:
// those of a whole table of which `table` is a part.
void mergeARP(Store& store, const ArpTable& table, const std::set<std::string>& shared);

// The hardware addresses of `table` that stand for more than proxyHardwareShare addresses.
std::set<std::string> sharedHardware(const ArpTable& table);

// More addresses than this behind one hardware address are one host
// answering for others: a busy network shows no more than a few per host
// (a router's aliases, a server's virtual machines behind a bridge).
constexpr size_t proxyHardwareShare = 48;

// The table with when the system last confirmed each resolved entry.
struct ArpSighting {
  std::string mac;  // canonical form, as in ArpTable
  // When the neighbour last proved itself; nothing where the system does not tell.
  std::optional<std::chrono::steady_clock::time_point> confirmed;
};
using TimedArpTable = std::map<std::string, ArpSighting>;

// The kernel's neighbour cache where it tells confirmation times (Linux),
// otherwise arpTable() without times. Same entries and drop rules as arpTable.
TimedArpTable timedArpTable();

// Whether the neighbour answered at or after `since`. An entry without a
// time (the system does not tell) counts as an answer, as a plain table's would.
bool answeredSince(const ArpSighting& seen, std::chrono::steady_clock::time_point since);

// The table a sweep merges: the entries of the addresses it made the kernel
// check (`asked`) when they answered since `since` (answeredSince) or
// answered one of its knocks (`knocked`: the reply came through that entry,
// which the kernel need not have confirmed again while it was still
// reachable), every other entry as it stands.
ArpTable sweptTable(const TimedArpTable& table, const std::set<IPv4>& asked,
                    std::chrono::steady_clock::time_point since, const std::set<IPv4>& knocked);

// Merges sweptTable(table, ...) into the store, telling a proxy by the whole
// table: entries a proxy made before `since` still show that it answers for
// many addresses, though they are left out of the merge.
void mergeSwept(Store& store, const TimedArpTable& table, const std::set<IPv4>& asked,
                std::chrono::steady_clock::time_point since, const std::set<IPv4>& knocked);

// Notes each entry of `table` in the wire log (WireLog::answered), except
// those of hardware that stands for many addresses (a proxy answers for
// others; it is no second device at their addresses).
void noteAnswers(WireLog& wire, const TimedArpTable& table);

// timedArpTable(), noted in `wire` as it is read.
TimedArpTable timedArpTable(WireLog& wire);
