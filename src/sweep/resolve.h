#pragma once
// Finding the live neighbours of a broadcast network before knocking.
//
// On Ethernet or Wi-Fi no host can accept or refuse a TCP connection without
// first answering the kernel's address resolution, so an address that does
// not resolve would give "no answer" on every port. resolveNeighbours sends
// one small UDP datagram to each candidate (which makes the kernel resolve
// it; no privileges needed), in batches so the kernel's neighbour table
// (1,024 entries by default, unresolved ones included) never overflows, and
// reads the neighbour table until a settle time after the last batch.
//
// Thread rule: runs on the calling thread; `found` is called on it, once per
// candidate, as soon as that candidate resolves. Stops at once on
// cancellation.
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <vector>

#include "base/ipv4.h"

class CancelContext;

struct ResolveDeps {
  // Sends the datagram that makes the kernel resolve `ip`; false when sending fails.
  std::function<bool(const IPv4& ip)> send;
  // The neighbours the kernel has resolved now (complete entries only);
  // nothing when the table cannot be read.
  std::function<std::optional<std::set<IPv4>>()> resolved;
  // A batch's unanswered requests stay in the table for some 3 s (three
  // requests 1 s apart), so at most three batches of 256 are pending at once,
  // well inside the default limit of 1,024 entries.
  size_t batch = 256;                    // datagrams per batch
  std::chrono::milliseconds pace{1000};  // from one batch to the next
  // Reading on after the last batch: past the kernel's second request (1 s
  // after the first), so a host that missed the first still counts. A wired
  // neighbour answers in well under a millisecond.
  std::chrono::milliseconds settle{1200};
  std::chrono::milliseconds poll{50};  // between two readings of the table
};

enum class ResolveOutcome {
  Done,         // every candidate either resolved or had its settle time
  SendFailed,   // a datagram could not be sent: resolution says nothing
  Unreadable,   // the neighbour table could not be read
  ProxyARP,     // nearly every candidate answered: someone answers for all
  Cancelled,
};

// When the shortcut cannot be trusted (anything but Done), the caller knocks
// every candidate that `found` has not named.
ResolveOutcome resolveNeighbours(CancelContext& ctx, const std::vector<IPv4>& candidates, const ResolveDeps& deps,
                                 const std::function<void(const IPv4&)>& found);

// True when `resolvedCount` of `candidates` is so many that a proxy must be
// answering for the network (nine in ten or more).
bool looksLikeProxyARP(size_t resolvedCount, size_t candidates);

// The production reading: the complete entries of the system's ARP table.
std::optional<std::set<IPv4>> resolvedNeighbours();

// The production datagram: one empty datagram to the discard port (9) from
// one socket; the socket lives as long as the returned function.
std::function<bool(const IPv4&)> discardSender();
