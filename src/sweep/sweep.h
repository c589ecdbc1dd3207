#pragma once
// The address sweep: the second phase of a deep scan.
//
// Every candidate address of each usable local network (at most the /22 block
// around this computer's own address, without network and broadcast addresses
// and without the own address; link-local networks are not swept) is knocked
// on eight ports, at most 200 knocks at a time. On a broadcast network the
// candidates are resolved first (see sweep/resolve.h) and only those that
// answer are knocked, each as soon as it answers; the others count as done
// as soon as they give up, since a host that does not answer address
// resolution cannot answer a knock (unless the kernel's neighbour table was
// too full to ask: those are knocked). Each answer is recorded in the store;
// an open web port gets the web page probe. Progress (done, total) is
// reported at once with done 0, every 50 knocks and after the last one, in
// increasing order. The sweep ends with the ARP merge, also when it was
// cancelled.
//
// The knocks in flight never take more descriptors than the process has left
// (sweep/budget.h). A knock for which no socket could be had is not recorded
// but made later; when none can be had at all, the sweep starts no further
// knock and says why. A knock that timed out while the kernel refused
// neighbour entries is made again, a few times at most.
//
// Thread rule: runSweep runs on the caller's thread and returns only after
// every thread it started (one per web probe) has been joined; progress is
// called from the caller's thread and from probe threads, one call at a time.
// The other functions keep no state and may run on any thread.
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "devices/localnet.h"
#include "devices/store.h"
#include "devices/producer.h"
#include "sweep/knock.h"
#include "sweep/resolve.h"

#include "base/ipv4.h"

// The ports knocked on every address, in this order.
extern const std::array<int, 8> sweepPorts;
constexpr std::chrono::milliseconds sweepKnockTimeout{700};
constexpr int sweepSlots = 200;
// Why a sweep ended early when it ran out of descriptors: the scan's phase
// text once it has finished.
extern const char* const sweepOutOfDescriptors;

// Candidate addresses of one network, ascending. Empty for a mask that is not
// a run of ones followed by zeros, and for /31 and /32.
std::vector<IPv4> hostsOf(const localNet& net);

// The addresses of all networks in first-seen order, each once; networks whose
// own address is link-local (169.254.0.0/16) are skipped.
std::vector<IPv4> sweepAddresses(const std::vector<localNet>& nets);

// The candidates of all networks by how they are swept, each once, in
// first-seen order: those of broadcast networks are resolved first; those of
// point-to-point and NOARP networks (and with `full`, of every network) are
// knocked address by address.
struct SweepPlan {
  std::vector<IPv4> knock;    // knocked on every port
  std::vector<IPv4> resolve;  // knocked once they resolve
  // Known devices of broadcast networks outside the swept blocks: resolved
  // with the others so that the final ARP merge can tell whether they are
  // still there, but not knocked.
  std::vector<IPv4> confirm;
};
SweepPlan sweepPlan(const std::vector<localNet>& nets, bool full);

// The addresses of `known` that lie in a broadcast network of `nets` (the
// whole network, not only the block a sweep covers; link-local ones too),
// without network, broadcast and this computer's own addresses; ascending.
std::vector<IPv4> knownNeighbours(const std::vector<IPv4>& known, const std::vector<localNet>& nets);

// The record of one answer from a knock.
void recordKnock(Device& d, int port, bool accepted);

// What a sweep uses to reach the network; tests put in their own.
struct SweepDeps {
  // Starts a knock (see startKnock): a descriptor to wait on for
  // writability, or the outcome known at once.
  std::function<KnockStart(const IPv4&, int port)> start;
  // Ends a started knock (see finishKnock): ready when the descriptor became
  // writable, false when the attempt is given up. Closes the descriptor.
  std::function<KnockOutcome(net::SocketHandle fd, bool ready)> finish;
  std::chrono::milliseconds timeout = sweepKnockTimeout;
  std::function<void(CancelContext&, Store&, const IPv4&, int port)> probe;  // open web ports
  // Merges the neighbour table once the knocks have ended, given the
  // addresses that answered a knock of this sweep (accepted or refused).
  std::function<void(Store&, const std::set<IPv4>& answered)> arp;
  // The merge of a sweep stopped before its first knock (while the listeners
  // ran); no function: `arp` with no answers.
  std::function<void(Store&)> arpUnswept;
  // What the process may still open when the sweep begins; no function or
  // nothing: only the slots bound the knocks.
  std::function<std::optional<size_t>()> descriptorsLeft;
  // How many neighbour entries the kernel has refused so far; no function: none.
  std::function<uint64_t()> neighbourRefusals;
};

// Sweeps the given addresses; see above. One thread waits on all knocks in
// flight at once; each web probe runs on a thread of its own and keeps its
// knock's slot until it ends. Returns why the sweep ended before every knock
// was made (a text for the technician); empty when it did not, or was stopped.
std::string runSweep(CancelContext& ctx, Store& store, const Progress& progress, const std::vector<IPv4>& addresses,
                     const SweepDeps& deps, int slots = sweepSlots);

// Sweeps a plan: its `knock` addresses at once, its `resolve` addresses as
// resolveNeighbours names them (on a thread of its own, joined before this
// returns, which starts at once and resolves the `confirm` addresses too);
// no knock is made before `listened` has returned. Stopped by then, it makes
// none, reports no progress and ends with `arpUnswept`. When resolution
// cannot be trusted (sending fails, the table cannot be read, nearly every
// candidate answers, one hardware address answers for more than a few dozen)
// the rest are knocked too; when it can, each candidate that was silent
// counts as eight finished knocks when it gives up. Progress runs to
// (knock + resolve) x 8 as with runSweep; the result is runSweep's.
std::string runPlannedSweep(CancelContext& ctx, Store& store, const Progress& progress, const SweepPlan& plan,
                            const SweepDeps& deps, const ResolveDeps& resolve,
                            const std::function<void()>& listened = {}, int slots = sweepSlots);

// The production sweep over localNets() and the store's known neighbours,
// with real knocks, web probes and the ARP merge; with VANTIRO_FULL_SWEEP=1 in
// the environment (tests, benchmarks) every candidate is knocked without
// resolving first.
std::string sweepScan(CancelContext& ctx, Store& store, const Progress& progress,
                      const std::function<void()>& listened);
