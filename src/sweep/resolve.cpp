#include "sweep/resolve.h"

#include <algorithm>
#include <memory>

#include "base/cancel.h"
#include "net/socket.h"
#include "net/udp.h"
#include "platform/platform.h"
#include "sweep/arp.h"

namespace {

using Clock = std::chrono::steady_clock;

// One batch of candidates: [first, end) of the list, sent together.
struct Batch {
  size_t first = 0, end = 0;
  Clock::time_point giveUp;  // when its unresolved candidates give up
  uint64_t refusedBefore = 0;  // the table's refusal count before it was sent
  bool pressed = false;        // the table was near full or refusing while it waited
  bool over = false;           // its candidates have all been reported
};

// The candidates and what has been reported of them.
class Candidates {
 public:
  Candidates(const std::vector<IPv4>& all, const std::function<void(const IPv4&, Resolution)>& report)
      : all_(all), report_(report) {}

  // Reports every unreported candidate in `table` as answered; counts the
  // candidates behind each hardware address.
  void take(const std::map<IPv4, std::string>& table, const std::set<IPv4>& sent) {
    for (const auto& [ip, mac] : table) {
      if (!sent.count(ip) || reported_.count(ip)) continue;
      reported_.insert(ip);
      ++answered_;
      widest_ = std::max(widest_, ++perHardware_[mac]);
      report_(ip, Resolution::answered);
    }
  }
  // Reports the batch's unreported candidates as given up.
  void giveUp(const Batch& b) {
    for (size_t i = b.first; i < b.end; ++i)
      if (reported_.insert(all_[i]).second) report_(all_[i], b.pressed ? Resolution::unsure : Resolution::silent);
  }
  size_t answered() const { return answered_; }
  size_t widestHardware() const { return widest_; }  // most candidates behind one hardware address
  size_t size() const { return all_.size(); }
  const IPv4& at(size_t i) const { return all_[i]; }

 private:
  const std::vector<IPv4>& all_;
  const std::function<void(const IPv4&, Resolution)>& report_;
  std::set<IPv4> reported_;
  std::map<std::string, size_t> perHardware_;
  size_t answered_ = 0, widest_ = 0;
};

// The table's refusal count, and whether it is under pressure now
// (near full, or refusing more than before `since`).
struct Pressure {
  std::optional<NeighbourTableUse> use;
  bool since(uint64_t refusedBefore) const {
    return use && (underPressure(*use) || use->refused > refusedBefore);
  }
  uint64_t refused() const { return use ? use->refused : 0; }
};

Pressure readPressure(const ResolveDeps& deps) { return {deps.tableUse ? deps.tableUse() : std::nullopt}; }

}  // namespace

bool looksLikeProxyARP(size_t resolvedCount, size_t candidates) {
  return candidates > 0 && resolvedCount * 10 >= candidates * 9;
}

bool underPressure(const NeighbourTableUse& use) { return use.limit > 0 && use.entries + use.limit / 8 >= use.limit; }

namespace {

// Sends the next batch; false when a datagram could not be sent.
bool sendBatch(const ResolveDeps& deps, Candidates& c, std::vector<Batch>& batches, std::set<IPv4>& sent) {
  Batch b;
  b.first = batches.empty() ? 0 : batches.back().end;
  b.end = std::min(c.size(), b.first + deps.batch);
  b.refusedBefore = readPressure(deps).refused();
  for (size_t i = b.first; i < b.end; ++i) {
    if (!deps.send(c.at(i))) return false;
    sent.insert(c.at(i));
  }
  b.giveUp = Clock::now() + deps.settle;
  batches.push_back(b);
  return true;
}

// Notes the table's pressure on every waiting batch and gives up those whose
// time has come; true when every batch is over.
bool settleBatches(const ResolveDeps& deps, Candidates& c, std::vector<Batch>& batches) {
  const Pressure now = readPressure(deps);
  bool allOver = true;
  for (Batch& b : batches) {
    if (b.over) continue;
    if (now.since(b.refusedBefore)) b.pressed = true;
    if (Clock::now() >= b.giveUp) {
      c.giveUp(b);
      b.over = true;
    }
    allOver = allOver && b.over;
  }
  return allOver;
}

}  // namespace

ResolveOutcome resolveNeighbours(CancelContext& ctx, const std::vector<IPv4>& candidates, const ResolveDeps& deps,
                                 const std::function<void(const IPv4&, Resolution)>& report) {
  if (candidates.empty()) return ResolveOutcome::Done;
  Candidates c(candidates, report);
  std::vector<Batch> batches;
  std::set<IPv4> sent;
  Clock::time_point nextBatch = Clock::now();
  for (;;) {
    if (ctx.cancelled()) return ResolveOutcome::Cancelled;
    const bool allSent = !batches.empty() && batches.back().end >= c.size();
    if (!allSent && Clock::now() >= nextBatch) {
      if (!sendBatch(deps, c, batches, sent)) return ResolveOutcome::SendFailed;
      nextBatch = Clock::now() + deps.pace;
    }
    std::optional<std::map<IPv4, std::string>> table = deps.resolved();
    if (!table) return ResolveOutcome::Unreadable;
    c.take(*table, sent);
    if (c.widestHardware() > proxyHardwareShare) return ResolveOutcome::ProxyARP;
    const bool allOver = settleBatches(deps, c, batches);
    if (c.answered() == c.size()) break;
    if (allOver && batches.back().end >= c.size()) break;
    if (ctx.waitFor(deps.poll)) return ResolveOutcome::Cancelled;
  }
  if (!deps.knownHosts && looksLikeProxyARP(c.answered(), c.size())) return ResolveOutcome::ProxyARP;
  return ResolveOutcome::Done;
}

namespace {

// The sockets the datagrams leave from. A datagram to an unresolved
// neighbour waits in the kernel, charged to its socket's send buffer, until
// resolution ends (some 3 s for an address nobody answers), so one socket
// soon runs out of room; a full socket is closed (what it queued still goes)
// and a fresh one takes over.
class DiscardSockets {
 public:
  bool send(const IPv4& ip) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (!socket_ && !reopen()) return false;
      static const char nothing = 0;
      if (udpSendTo(socket_.get(), &nothing, 0, ip, 9)) return true;
      const net::SocketErrorKind k = net::lastSocketError().kind;
      if (k != net::SocketErrorKind::wouldBlock && k != net::SocketErrorKind::noBuffers) return false;
      socket_.reset();
    }
    return false;
  }

 private:
  static constexpr int maxSockets = 256;  // a /22 needs a few dozen
  bool reopen() {
    if (opened_ >= maxSockets) return false;
    ++opened_;
    socket_ = udpOpen(IPv4{0, 0, 0, 0}, 0);
    if (socket_ && !net::setNonBlocking(socket_.get())) socket_.reset();  // a full socket must not wait
    return socket_.valid();
  }
  net::Socket socket_;
  int opened_ = 0;
};

}  // namespace

std::function<bool(const IPv4&)> discardSender() {
  auto sockets = std::make_shared<DiscardSockets>();
  return [sockets](const IPv4& ip) { return sockets->send(ip); };
}

std::optional<std::map<IPv4, std::string>> resolvedNeighbours() {
  std::optional<std::string> text = arpSource();
  if (!text) return std::nullopt;
  std::map<IPv4, std::string> out;
  for (const auto& [addr, mac] : parseARP(*text))
    if (auto ip = parseIPv4(addr)) out[*ip] = mac;
  return out;
}
