#include "sweep/sweep.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "devices/store.h"
#include "scan/cancel.h"

const std::array<int, 8> sweepPorts = {80, 443, 554, 8080, 22, 23, 5960, 9100};

namespace {

uint32_t toU32(const IPv4& a) {
  return (uint32_t(a[0]) << 24) | (uint32_t(a[1]) << 16) | (uint32_t(a[2]) << 8) | uint32_t(a[3]);
}

IPv4 fromU32(uint32_t v) {
  return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}

bool isWebPort(int port) { return port == 80 || port == 443 || port == 8080; }

}  // namespace

std::vector<IPv4> hostsOf(const localNet& net) {
  uint32_t mask = toU32(net.Mask);
  uint32_t inv = ~mask;
  if ((inv & (inv + 1)) != 0) return {};  // not ones followed by zeros
  int prefix = __builtin_popcount(mask);
  int eff = std::max(prefix, 22);
  if (eff >= 31) return {};
  uint32_t own = toU32(net.IP);
  uint32_t blockMask = ~uint32_t(0) << (32 - eff);
  uint32_t start = own & blockMask;
  uint32_t size = uint32_t(1) << (32 - eff);
  std::vector<IPv4> out;
  out.reserve(size - 2);
  for (uint32_t a = start + 1; a <= start + size - 2; ++a)
    if (a != own) out.push_back(fromU32(a));
  return out;
}

std::vector<IPv4> sweepAddresses(const std::vector<localNet>& nets) {
  std::vector<IPv4> out;
  std::set<uint32_t> seen;
  for (const auto& n : nets) {
    if (n.IP[0] == 169 && n.IP[1] == 254) continue;
    for (const auto& a : hostsOf(n))
      if (seen.insert(toU32(a)).second) out.push_back(a);
  }
  return out;
}

void recordKnock(Device& d, int port, bool accepted) {
  d.AddVia("Port scan");
  if (!accepted) return;
  PortInfo info = portKind(port);
  d.AddPort(port);
  d.AddKind(info.kind);
  Service s;
  s.Type = "tcp/" + std::to_string(port);
  s.Name = info.label;
  s.Port = port;
  d.AddService(s);
}

void runSweep(CancelContext& ctx, Store& store, const Progress& progress, const std::vector<IPv4>& addresses,
              const SweepDeps& deps, int slots) {
  const size_t perHost = sweepPorts.size();
  const size_t total = addresses.size() * perHost;
  std::mutex mu;  // guards done and serialises the progress calls
  size_t done = 0;
  std::atomic<size_t> next{0};

  // Each worker holds one slot and takes the next knock in list order until
  // the list is used up or the scan is stopped.
  auto worker = [&] {
    for (;;) {
      if (ctx.cancelled()) return;
      size_t i = next.fetch_add(1);
      if (i >= total) return;
      const IPv4& ip = addresses[i / perHost];
      int port = sweepPorts[i % perHost];
      KnockResult r = deps.knock(ctx, ip, port);
      if (r.answered) store.Update(ip, [&](Device& d) { recordKnock(d, port, r.accepted); });
      if (r.accepted && isWebPort(port) && deps.probe) deps.probe(ctx, store, ip, port);
      std::lock_guard<std::mutex> lock(mu);
      ++done;
      if ((done % 50 == 0 || done == total) && progress) progress(int(done), int(total));
    }
  };

  size_t n = std::min(total, size_t(std::max(1, slots)));
  std::vector<std::thread> workers;
  workers.reserve(n);
  for (size_t k = 0; k < n; ++k) {
    try {
      workers.emplace_back(worker);
    } catch (const std::system_error&) {
      break;  // fewer threads than slots: the started ones share the work
    }
  }
  if (workers.empty() && total > 0) worker();
  for (auto& t : workers) t.join();
  if (deps.arp) deps.arp(store);
}
