#pragma once
// What the wire showed during the scans, beside the device records: the
// strangers each interface heard and the addresses two devices answer at.
//
// Strangers: the discovery listeners note each datagram whose source lies
// outside the networks of the interface that received it (a device cabled
// to this network but addressed for another, or a self-assigned one), by
// that interface's index. The facts are those of the last scan, with those
// of a running scan added; a stopped scan adds to the last one's facts
// instead of replacing them.
//
// Conflicts: the neighbour table's readings during a scan are noted; an
// address at which two hardware addresses were confirmed within one scan
// (the kernel's entry flips as both answer) is in conflict. A conflict stays,
// with every hardware address seen there, until a later scan sees one of
// them confirmed at another address and not at this one (it was given
// another address); with one left, the conflict is over.
//
// Everything is bounded, so that a flood of forged sources cannot grow it.
//
// Thread rule: every member takes the log's own lock, which is innermost:
// nothing else is called while it is held. Any thread.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/ipv4.h"

struct WireFacts {
  // By receiving interface index: the sources outside its networks.
  std::map<unsigned, std::set<IPv4>> strangers;
  // Addresses in conflict, each with its hardware addresses (ascending).
  std::map<IPv4, std::vector<std::string>> conflicts;
};

class WireLog {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr size_t maxStrangers = 1024;  // sources kept of one scan, all interfaces together
  static constexpr size_t maxAnswered = 8192;   // addresses noted in one scan: the store's bound
  static constexpr size_t maxHardware = 4;      // hardware addresses kept per address
  static constexpr size_t maxConflicts = 256;   // addresses in conflict

  // A scan begins: its notes start empty, and a neighbour entry confirmed
  // before `at` is not an answer to it.
  void began(Clock::time_point at);
  // A discovery datagram from `source`, outside the networks of interface
  // `iface` that received it. Ignored while no scan runs.
  void heard(unsigned iface, const IPv4& source);
  // The neighbour entry of `ip` holds `mac`, confirmed at `confirmed`
  // (nothing when the system does not tell, which counts as now). Ignored
  // while no scan runs, and when confirmed before the scan began.
  void answered(const IPv4& ip, const std::string& mac, std::optional<Clock::time_point> confirmed);
  // The running scan ended; `complete` when it ran to its end.
  void ended(bool complete);

  WireFacts facts() const;

 private:
  void settleConflicts();  // mu_ held

  mutable std::mutex mu_;
  bool running_ = false;                                // guarded by mu_
  Clock::time_point began_{};                           // guarded by mu_
  std::map<unsigned, std::set<IPv4>> heard_;            // the running scan's strangers; guarded by mu_
  size_t heardCount_ = 0;                               // guarded by mu_
  std::map<unsigned, std::set<IPv4>> last_;             // the last scan's strangers; guarded by mu_
  std::map<IPv4, std::set<std::string>> answers_;      // the running scan's hardware per address; guarded by mu_
  std::map<IPv4, std::set<std::string>> conflicts_;    // guarded by mu_
};
