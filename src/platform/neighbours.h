#pragma once
// The kernel's IPv4 neighbour table with what platform.h's arpSource() text
// does not carry: when each entry was last confirmed, and how full the table
// is. On Linux both come from rtnetlink. On Windows the entries come from
// GetIpNetTable2, whose rows tell no confirmation time (ReachabilityTime is
// how long an entry stays reachable, and Wine leaves it 0): a reachable row
// counts as confirmed now, any other resolved one (stale, delayed, probing or
// permanent) as confirmed 15 s ago (the shortest reachable time); the table's
// use is nothing: no call tells its limit or its refusals.
// Where the system does not tell (macOS and others), each call gives nothing
// and callers fall back on arpSource().
//
// Thread rule: no state; any thread, several at once.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/ipv4.h"

struct NeighbourEntry {
  IPv4 ip{};
  std::string hardware;  // six lower-case two-digit groups joined by ':'; empty without one
  bool complete = false;  // resolved: reachable, stale, delay, probe, permanent or without ARP
  // How long ago the neighbour last proved itself (an answer to address
  // resolution or a confirmation from a connection); nothing when unknown.
  std::optional<std::chrono::milliseconds> confirmedAgo;
  // The kernel sends to it without asking again: reachable (confirmed so
  // recently), permanent or without ARP; traffic to it brings no fresh
  // confirmation.
  bool noProbe = false;
};

// Every IPv4 entry of this network namespace's table; nothing when it cannot
// be read this way.
std::optional<std::vector<NeighbourEntry>> neighbourEntries();

// The complete entries with a hardware address, one line each, in the form of
// Linux's /proc/net/arp (heading, then "address 0x1 0x2 hardware * -"), which
// parseARP reads: arpSource()'s text where the system has no such file.
std::string neighbourTableText(const std::vector<NeighbourEntry>& entries);

// How full the table is. The kernel keeps one table for the whole system:
// `entries` counts every namespace's entries, `limit` is the count at which
// new entries are refused (gc_thresh3), and `refused` counts the entries
// refused so far (it only grows).
struct NeighbourTableUse {
  size_t entries = 0;
  size_t limit = 0;
  uint64_t refused = 0;
};
std::optional<NeighbourTableUse> neighbourTableUse();
