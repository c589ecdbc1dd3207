#pragma once
// What a producer of device facts is, as the scan controller runs it.
//
// A listener runs for its own listening window, writing what it learns into
// the store, and returns when the window has ended or soon after the context
// is cancelled. The sweep knocks every address of the local networks, reports
// progress (done, total), ends with its own ARP merge, and returns why it
// ended before its end (empty when it did not, or was stopped); it starts
// with the listeners and resolves the neighbours meanwhile, but makes no
// knock before `listened` has returned (the listeners have ended). A quick
// scan's neighbour check asks the kernel, during the listening window, to
// resolve the known devices of the broadcast networks; its ARP merge then
// takes the system's ARP table into the store, where an entry of an address
// the check asked about counts only when the neighbour answered since the
// check began.
#include <chrono>
#include <functional>
#include <set>
#include <string>

#include "base/ipv4.h"

class CancelContext;
class Store;

// What a quick scan's neighbour check did.
struct NeighbourSighting {
  std::chrono::steady_clock::time_point began{};  // when it began
  // The known devices whose neighbour entries count only when confirmed
  // since it began: those it asked the kernel to resolve, and those behind a
  // proxy.
  std::set<IPv4> asked;
  // Those whose presence it can vouch for either way: they answered, or
  // stayed silent while the kernel's table had room and no proxy answered.
  std::set<IPv4> judged;
  // Known devices whose entries, though not asked about, were confirmed
  // after their last sighting (by traffic of their own, or another program):
  // sightings, merged as such.
  std::set<IPv4> lately;
};

using Listener = std::function<void(CancelContext&, Store&)>;
using Progress = std::function<void(int done, int total)>;
using Sweep =
    std::function<std::string(CancelContext&, Store&, const Progress&, const std::function<void()>& listened)>;
using NeighbourCheck = std::function<NeighbourSighting(CancelContext&, Store&)>;
using ArpMerge = std::function<void(Store&, const NeighbourSighting&)>;
