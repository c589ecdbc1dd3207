#include "sweep/confirm.h"

#include "devices/localnet.h"
#include "devices/store.h"
#include "platform/neighbours.h"
#include "sweep/arp.h"
#include "sweep/sweep.h"

NeighbourSighting checkNeighbours(CancelContext& ctx, const std::vector<IPv4>& candidates, const ResolveDeps& deps,
                                  std::chrono::steady_clock::time_point began,
                                  const std::function<std::set<IPv4>()>& unprobed) {
  NeighbourSighting out;
  out.began = began;
  out.asked.insert(candidates.begin(), candidates.end());
  const std::set<IPv4> held = unprobed ? unprobed() : std::set<IPv4>{};
  std::vector<IPv4> ask;  // those the kernel would ask about again
  for (const IPv4& ip : candidates)
    if (!held.count(ip)) ask.push_back(ip);
  std::set<IPv4> judged;
  const ResolveOutcome outcome = resolveNeighbours(ctx, ask, deps, [&](const IPv4& ip, Resolution r) {
    if (r != Resolution::unsure) judged.insert(ip);
  });
  if (outcome == ResolveOutcome::Done) out.judged = std::move(judged);  // else a proxy, or no answers to trust
  return out;
}

namespace {

// The entries the kernel would not ask about now, with when each was last
// confirmed on the wall clock (zero when the system does not tell).
std::map<IPv4, WallTime> unprobedNow() {
  std::map<IPv4, WallTime> out;
  const auto now = std::chrono::system_clock::now();
  if (const auto entries = neighbourEntries())
    for (const NeighbourEntry& e : *entries)
      if (e.noProbe)
        out[e.ip] = e.confirmedAgo ? std::chrono::time_point_cast<WallTime::duration>(now - *e.confirmedAgo)
                                   : WallTime{};
  return out;
}

// The complete entries confirmed at or after `since`.
std::optional<std::map<IPv4, std::string>> confirmedSince(std::chrono::steady_clock::time_point since,
                                                          WireLog& wire) {
  std::map<IPv4, std::string> out;
  for (const auto& [addr, seen] : timedArpTable(wire))
    if (answeredSince(seen, since))
      if (const std::optional<IPv4> ip = parseIPv4(addr)) out[*ip] = seen.mac;
  return out;
}

}  // namespace

NeighbourSighting checkKnownNeighbours(CancelContext& ctx, Store& store) {
  const auto began = std::chrono::steady_clock::now();
  const std::vector<localNet> nets = localNets();
  ResolveDeps deps;
  deps.send = discardSender();
  deps.resolved = [began, &wire = store.wire()] { return confirmedSince(began, wire); };
  deps.tableUse = neighbourTableUse;
  deps.settle = confirmSettle;
  deps.knownHosts = true;
  const auto ownEntry = [](const Device& d) { return !d.behindProxy; };
  const std::map<IPv4, WallTime> unprobed = unprobedNow();
  const auto held = [&unprobed] {
    std::set<IPv4> out;
    for (const auto& [ip, confirmed] : unprobed) out.insert(ip);
    return out;
  };
  NeighbourSighting s = checkNeighbours(ctx, knownNeighbours(store.Addresses(ownEntry), nets), deps, began, held);
  // An entry the kernel does not ask about, confirmed after the device's
  // last sighting, is a sighting all the same.
  for (const Device& d : store.List()) {
    const std::optional<IPv4> ip = parseIPv4(d.IP);
    const auto e = ip ? unprobed.find(*ip) : unprobed.end();
    if (e == unprobed.end() || e->second <= d.Seen || !s.asked.count(*ip)) continue;
    s.lately.insert(*ip);
    s.judged.insert(*ip);
  }
  // Those behind a proxy are not asked, but their entries too must be fresh
  // to count: the proxy answers for them whether or not they are there.
  for (const IPv4& ip : knownNeighbours(store.Addresses([](const Device& d) { return d.behindProxy; }), nets))
    s.asked.insert(ip);
  return s;
}

void mergeSighted(Store& store, const NeighbourSighting& sighting) {
  mergeSwept(store, timedArpTable(store.wire()), sighting.asked, sighting.began, sighting.lately);
}
