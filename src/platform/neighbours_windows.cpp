// Windows: the neighbour table from GetIpNetTable2 (IP Helper).
#include "platform/neighbours.h"

#include <winsock2.h>
#include <ws2ipdef.h>
#include <iphlpapi.h>
#include <netioapi.h>

#include <cstdio>
#include <cstring>

namespace {

// Resolved as Linux's NUD_VALID: reachable, stale, delay, probe, permanent,
// and not marked unreachable (Wine lists an entry whose resolution failed as
// stale with IsUnreachable set).
bool resolved(const MIB_IPNET_ROW2& row) {
  const NL_NEIGHBOR_STATE s = row.State;
  return !row.IsUnreachable &&
         (s == NlnsReachable || s == NlnsStale || s == NlnsDelay || s == NlnsProbe || s == NlnsPermanent);
}

NeighbourEntry entryOf(const MIB_IPNET_ROW2& row) {
  NeighbourEntry e;
  std::memcpy(e.ip.data(), &row.Address.Ipv4.sin_addr, 4);
  e.complete = resolved(row);
  e.noProbe = e.complete && (row.State == NlnsReachable || row.State == NlnsPermanent);
  if (row.PhysicalAddressLength == 6) {
    const UCHAR* b = row.PhysicalAddress;
    char text[18];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", b[0], b[1], b[2], b[3], b[4], b[5]);
    e.hardware = text;
  }
  // No field tells when the entry was last confirmed (ReachabilityTime is how
  // long it stays reachable), but its state bounds it: a reachable entry was
  // confirmed within its reachable time, taken as now; any other (one that
  // has left that state, or a permanent one) at least the shortest reachable
  // time ago (15 s: half the base of 30 s).
  if (e.complete)
    e.confirmedAgo = row.State == NlnsReachable ? std::chrono::milliseconds(0) : std::chrono::milliseconds(15000);
  return e;
}

}  // namespace

std::optional<std::vector<NeighbourEntry>> neighbourEntries() {
  MIB_IPNET_TABLE2* table = nullptr;
  const DWORD got = GetIpNetTable2(AF_INET, &table);
  if (got == ERROR_NOT_FOUND) return std::vector<NeighbourEntry>{};  // an empty table
  if (got != NO_ERROR || !table) return std::nullopt;
  std::vector<NeighbourEntry> out;
  out.reserve(table->NumEntries);
  for (ULONG i = 0; i < table->NumEntries; ++i)
    if (table->Table[i].Address.si_family == AF_INET) out.push_back(entryOf(table->Table[i]));
  FreeMibTable(table);
  return out;
}

std::optional<NeighbourTableUse> neighbourTableUse() { return std::nullopt; }
