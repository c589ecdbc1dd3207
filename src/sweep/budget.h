#pragma once
// How much a sweep may have in flight: its slots (knocks in flight and web
// probes running), and the descriptors this process has left. A knock holds
// one descriptor; a web probe holds a few (its connection and its transfer's
// wake-up pair). Some descriptors stay for everything else that runs
// meanwhile (the page's requests, reading the neighbour table).
//
// When a socket cannot be had all the same (others took the descriptors),
// the budget shrinks to what the sweep holds then; with nothing held, the
// sweep cannot go on.
//
// Thread rule: owned and used by the sweep's own thread.
#include <cstddef>
#include <optional>

class KnockBudget {
 public:
  static constexpr size_t probeDescriptors = 4;
  static constexpr size_t reserved = 24;

  // `descriptorsLeft`: what the process may still open when the sweep
  // begins; nothing when unknown (then only the slots bound it).
  KnockBudget(size_t slots, std::optional<size_t> descriptorsLeft);

  // Whether one more knock fits beside `knocks` in flight and `probes` running.
  bool room(size_t knocks, size_t probes) const;

  // A socket could not be had while `knocks` and `probes` were in flight:
  // from now on they are the most the sweep holds. False when they are
  // nothing: the sweep cannot go on.
  bool shrink(size_t knocks, size_t probes);

  // Whether any knock fits at all.
  bool any() const { return room(0, 0); }

 private:
  static size_t held(size_t knocks, size_t probes) { return knocks + probes * probeDescriptors; }
  size_t slots_;
  std::optional<size_t> descriptors_;  // for knocks and probes; nothing when unbounded
};
