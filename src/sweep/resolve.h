#pragma once
// Finding the live neighbours of a broadcast network before knocking.
//
// On Ethernet or Wi-Fi no host can accept or refuse a TCP connection without
// first answering the kernel's address resolution, so an address that does
// not resolve would give "no answer" on every port. resolveNeighbours sends
// one small UDP datagram to each candidate (which makes the kernel resolve
// it; no privileges needed), in batches so the kernel's neighbour table
// (1,024 entries by default, unresolved ones included) does not overflow on
// their account, and reads the neighbour table until each batch has had its
// settle time. One hardware address answering for more than a few dozen
// candidates is a proxy (or a flood): resolution then says nothing.
//
// Where the table fills up (the kernel keeps one table of 1,024 entries for
// the whole system, and a host answering for many addresses fills it), the
// kernel refuses new entries, so a candidate may fail to resolve without
// anyone being silent: a candidate that gives up while the table is near its
// limit or refusing entries is reported unsure, for the caller to knock.
//
// Thread rule: runs on the calling thread; `report` is called on it, once
// per candidate, as soon as that candidate resolves or gives up. Stops at
// once on cancellation.
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/ipv4.h"
#include "platform/neighbours.h"

class CancelContext;

struct ResolveDeps {
  // Sends the datagram that makes the kernel resolve `ip`; false when sending fails.
  std::function<bool(const IPv4& ip)> send;
  // The neighbours the kernel has resolved now (complete entries only), each
  // with its hardware address; nothing when the table cannot be read.
  std::function<std::optional<std::map<IPv4, std::string>>()> resolved;
  // How full the kernel's table is; nothing (or no function) when unknown.
  std::function<std::optional<NeighbourTableUse>()> tableUse;
  // A batch's unanswered requests stay in the table for some 3 s (three
  // requests 1 s apart), so at most three batches of 256 are pending at once,
  // well inside the default limit of 1,024 entries.
  size_t batch = 256;                    // datagrams per batch
  std::chrono::milliseconds pace{1000};  // from one batch to the next
  // How long a batch's candidates may take to answer: past the kernel's
  // second request (1 s after the first), so a host that missed the first
  // still counts. A wired neighbour answers in well under a millisecond.
  std::chrono::milliseconds settle{1200};
  std::chrono::milliseconds poll{50};  // between two readings of the table
  // The candidates are hosts seen before, so all of them answering is no
  // sign of a proxy; only one hardware address behind many of them is.
  bool knownHosts = false;
};

// What became of one candidate.
enum class Resolution {
  answered,  // it resolved: knock it
  silent,    // it gave up while the table had room: nobody is there
  unsure,    // it gave up while the table was near full or refusing entries
};

enum class ResolveOutcome {
  Done,         // every candidate has been reported
  SendFailed,   // a datagram could not be sent: resolution says nothing
  Unreadable,   // the neighbour table could not be read
  ProxyARP,     // someone answers for the network: nearly every candidate (unless
                // they are known hosts), or more than proxyHardwareShare of them
                // with one hardware address
  Cancelled,
};

// When the shortcut cannot be trusted (anything but Done), the caller knocks
// every candidate that `report` has not named.
ResolveOutcome resolveNeighbours(CancelContext& ctx, const std::vector<IPv4>& candidates, const ResolveDeps& deps,
                                 const std::function<void(const IPv4&, Resolution)>& report);

// True when `resolvedCount` of `candidates` is so many that a proxy must be
// answering for the network (nine in ten or more).
bool looksLikeProxyARP(size_t resolvedCount, size_t candidates);

// True when the table is near its limit: within an eighth of it.
bool underPressure(const NeighbourTableUse& use);

// The production reading: the complete entries of the system's ARP table.
std::optional<std::map<IPv4, std::string>> resolvedNeighbours();

// The production datagram: one empty datagram to the discard port (9) from
// one socket; the socket lives as long as the returned function.
std::function<bool(const IPv4&)> discardSender();
