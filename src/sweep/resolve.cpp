#include "sweep/resolve.h"

#include <cerrno>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>

#include "base/cancel.h"
#include "net/udp.h"
#include "platform/platform.h"
#include "sweep/arp.h"

namespace {

using Clock = std::chrono::steady_clock;

// The candidates and which of them have been named to the caller.
class Candidates {
 public:
  Candidates(const std::vector<IPv4>& all, const std::function<void(const IPv4&)>& found)
      : all_(all), found_(found), wanted_(all.begin(), all.end()) {}

  // Names every wanted address in `table` that has not been named yet.
  void take(const std::set<IPv4>& table) {
    for (const IPv4& ip : table) {
      auto it = wanted_.find(ip);
      if (it == wanted_.end()) continue;
      wanted_.erase(it);
      ++named_;
      found_(ip);
    }
  }
  size_t named() const { return named_; }
  size_t size() const { return all_.size(); }
  const IPv4& at(size_t i) const { return all_[i]; }

 private:
  const std::vector<IPv4>& all_;
  const std::function<void(const IPv4&)>& found_;
  std::set<IPv4> wanted_;
  size_t named_ = 0;
};

}  // namespace

bool looksLikeProxyARP(size_t resolvedCount, size_t candidates) {
  return candidates > 0 && resolvedCount * 10 >= candidates * 9;
}

ResolveOutcome resolveNeighbours(CancelContext& ctx, const std::vector<IPv4>& candidates, const ResolveDeps& deps,
                                 const std::function<void(const IPv4&)>& found) {
  Candidates c(candidates, found);
  size_t sent = 0;
  Clock::time_point nextBatch = Clock::now(), end = nextBatch;
  for (;;) {
    if (ctx.cancelled()) return ResolveOutcome::Cancelled;
    if (sent < c.size() && Clock::now() >= nextBatch) {
      for (size_t stop = std::min(c.size(), sent + deps.batch); sent < stop; ++sent)
        if (!deps.send(c.at(sent))) return ResolveOutcome::SendFailed;
      nextBatch = Clock::now() + deps.pace;
      end = Clock::now() + deps.settle;
    }
    std::optional<std::set<IPv4>> table = deps.resolved();
    if (!table) return ResolveOutcome::Unreadable;
    c.take(*table);
    if (c.named() == c.size()) break;
    if (sent == c.size() && Clock::now() >= end) break;
    if (ctx.waitFor(deps.poll)) return ResolveOutcome::Cancelled;
  }
  return looksLikeProxyARP(c.named(), c.size()) ? ResolveOutcome::ProxyARP : ResolveOutcome::Done;
}

namespace {

// The sockets the datagrams leave from. A datagram to an unresolved
// neighbour waits in the kernel, charged to its socket's send buffer, until
// resolution ends (some 3 s for an address nobody answers), so one socket
// soon runs out of room; a full socket is closed (what it queued still goes)
// and a fresh one takes over.
class DiscardSockets {
 public:
  ~DiscardSockets() { closeCurrent(); }
  bool send(const IPv4& ip) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (fd_ < 0 && !reopen()) return false;
      static const char nothing = 0;
      if (udpSendTo(fd_, &nothing, 0, ip, 9, MSG_DONTWAIT)) return true;
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOBUFS) return false;
      closeCurrent();
    }
    return false;
  }

 private:
  static constexpr int maxSockets = 256;  // a /22 needs a few dozen
  bool reopen() {
    if (opened_ >= maxSockets) return false;
    ++opened_;
    fd_ = udpOpen(IPv4{0, 0, 0, 0}, 0);
    return fd_ >= 0;
  }
  void closeCurrent() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  int fd_ = -1;
  int opened_ = 0;
};

}  // namespace

std::function<bool(const IPv4&)> discardSender() {
  auto sockets = std::make_shared<DiscardSockets>();
  return [sockets](const IPv4& ip) { return sockets->send(ip); };
}

std::optional<std::set<IPv4>> resolvedNeighbours() {
  std::optional<std::string> text = arpSource();
  if (!text) return std::nullopt;
  std::set<IPv4> out;
  for (const auto& [addr, mac] : parseARP(*text))
    if (auto ip = parseIPv4(addr)) out.insert(*ip);
  return out;
}
