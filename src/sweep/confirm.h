#pragma once
// A quick scan's check of the known neighbours: is each device that the
// store knows on a broadcast network still there?
//
// During the listening window the kernel is asked to resolve each of them
// (resolveNeighbours: one datagram each, in batches), and a device counts as
// there only when its neighbour entry was confirmed after the check began: a
// complete but stale entry is what the kernel remembers, not an answer (and
// an entry the kernel would not ask about again is not asked about). An
// entry gone stale is confirmed only after the kernel's first-probe delay
// (5 s on Linux), so each batch waits that long before its silent devices
// give up. This adds no traffic to addresses that were never seen.
//
// Thread rule: checkNeighbours runs on the calling thread (the scan runs it
// beside the listeners); mergeSighted on the scan's thread afterwards.
#include <chrono>
#include <functional>
#include <set>
#include <vector>

#include "base/ipv4.h"
#include "devices/producer.h"
#include "sweep/resolve.h"

class CancelContext;
class Store;

// How long a batch's devices may take to confirm: past the first-probe delay
// of an entry gone stale, and its first probe.
inline constexpr std::chrono::milliseconds confirmSettle{5600};

// Checks the candidates with `deps` (its `resolved` gives the entries
// confirmed since `began`); `judged` holds those that answered, and those that
// gave up while the answers could be trusted. The candidates `unprobed` names
// (read before anything is sent) are not asked and stay unjudged: the kernel
// does not ask again about an entry still reachable from an earlier
// confirmation, nor about a permanent one, so nothing sent to them could
// bring a fresh confirmation until the entry goes stale.
NeighbourSighting checkNeighbours(CancelContext& ctx, const std::vector<IPv4>& candidates, const ResolveDeps& deps,
                                  std::chrono::steady_clock::time_point began,
                                  const std::function<std::set<IPv4>()>& unprobed = {});

// The production check of the store's known neighbours on localNets(). An
// entry the kernel would not ask about but that was confirmed after the
// device's last sighting (other traffic confirmed it) counts as a sighting
// (`lately`). A
// device behind a proxy (Device::behindProxy) is not asked about: the proxy
// would answer for it. It is in `asked` all the same, so that the merge
// takes no unconfirmed entry of it.
NeighbourSighting checkKnownNeighbours(CancelContext& ctx, Store& store);

// The quick scan's ARP merge: the system's table, in which the entries of
// the devices the check asked about count only when confirmed since it began
// (or, for those in `lately`, since their last sighting).
void mergeSighted(Store& store, const NeighbourSighting& sighting);
