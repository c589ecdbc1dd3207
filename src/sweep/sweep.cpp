#include "sweep/sweep.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <variant>

#include "devices/store.h"
#include "base/cancel.h"
#include "sweep/budget.h"
#include "base/thread.h"
#include "net/waker.h"

const std::array<int, 8> sweepPorts = {80, 443, 554, 8080, 22, 23, 5960, 9100};
const char* const sweepOutOfDescriptors =
    "Stopped early: too many files are open to check more addresses (raise the open-file limit)";

namespace {

bool isWebPort(int port) { return port == 80 || port == 443 || port == 8080; }

}  // namespace

std::vector<IPv4> hostsOf(const localNet& net) {
  uint32_t mask = ipValue(net.Mask);
  uint32_t inv = ~mask;
  if ((inv & (inv + 1)) != 0) return {};  // not ones followed by zeros
  int prefix = __builtin_popcount(mask);
  int eff = std::max(prefix, 22);
  if (eff >= 31) return {};
  uint32_t own = ipValue(net.IP);
  uint32_t blockMask = ~uint32_t(0) << (32 - eff);
  uint32_t start = own & blockMask;
  uint32_t size = uint32_t(1) << (32 - eff);
  std::vector<IPv4> out;
  out.reserve(size - 2);
  for (uint32_t a = start + 1; a <= start + size - 2; ++a)
    if (a != own) out.push_back(ipFromValue(a));
  return out;
}

std::vector<IPv4> sweepAddresses(const std::vector<localNet>& nets) {
  SweepPlan plan = sweepPlan(nets, true);
  return plan.knock;
}

namespace {

// Address resolution finds this network's live hosts: it has a link layer
// that answers for them (not a tunnel, not a link without ARP).
bool resolvable(const localNet& n) {
  const unsigned f = n.Iface ? n.Iface->flags : 0;
  return (f & ifaceBroadcast) && !(f & ifacePointToPoint) && !(f & ifaceNoArp);
}

}  // namespace

SweepPlan sweepPlan(const std::vector<localNet>& nets, bool full) {
  SweepPlan plan;
  std::set<uint32_t> seen;
  for (const auto& n : nets) {
    if (n.IP[0] == 169 && n.IP[1] == 254) continue;
    std::vector<IPv4>& into = !full && resolvable(n) ? plan.resolve : plan.knock;
    for (const auto& a : hostsOf(n))
      if (seen.insert(ipValue(a)).second) into.push_back(a);
  }
  return plan;
}

std::vector<IPv4> knownNeighbours(const std::vector<IPv4>& known, const std::vector<localNet>& nets) {
  std::set<uint32_t> own;
  for (const auto& n : nets) own.insert(ipValue(n.IP));
  std::vector<IPv4> out;
  for (const IPv4& ip : known) {
    const uint32_t a = ipValue(ip);
    if (own.count(a)) continue;
    for (const auto& n : nets) {
      const uint32_t mask = ipValue(n.Mask), inv = ~mask;
      if (!resolvable(n) || (inv & (inv + 1)) != 0 || inv < 3) continue;  // not a broadcast network with hosts
      if ((a & mask) != (ipValue(n.IP) & mask) || (a & inv) == 0 || (a & inv) == inv) continue;
      out.push_back(ip);
      break;
    }
  }
  std::sort(out.begin(), out.end(), [](const IPv4& x, const IPv4& y) { return ipValue(x) < ipValue(y); });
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

namespace {

using Clock = std::chrono::steady_clock;

// The addresses a sweep knocks, as they become known: all at once for a
// plain sweep, or as resolution names them. push, skip and close may be
// called from any thread; take from the sweep's.
class AddressFeed {
 public:
  explicit AddressFeed(size_t candidates) : candidates_(candidates) {}
  AddressFeed(const AddressFeed&) = delete;
  AddressFeed& operator=(const AddressFeed&) = delete;

  size_t candidates() const { return candidates_; }
  // Called (outside the lock) after every change; set before any thread pushes.
  void onChange(std::function<void()> f) { wake_ = std::move(f); }

  void push(const IPv4& ip) { change([&] { fresh_.push_back(ip); }); }
  void skip(size_t n) { change([&] { skipped_ += n; }); }  // candidates that need no knock
  void close() { change([&] { closed_ = true; }); }        // nothing more comes

  struct News {
    std::vector<IPv4> addresses;
    size_t skipped = 0;
    bool closed = false;
  };
  // What came since the last call.
  News take() {
    std::lock_guard<std::mutex> lock(mu_);
    News n{std::move(fresh_), skipped_, closed_};
    fresh_.clear();
    skipped_ = 0;
    return n;
  }

 private:
  template <class F>
  void change(F f) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      f();
    }
    if (wake_) wake_();
  }

  const size_t candidates_;
  std::function<void()> wake_;  // set before use, then only read
  std::mutex mu_;
  std::vector<IPv4> fresh_;  // guarded by mu_
  size_t skipped_ = 0;       // guarded by mu_
  bool closed_ = false;      // guarded by mu_
};

// One web probe on a thread of its own; `over` is set when it has ended.
struct ProbeTask {
  std::jthread thread;
  std::shared_ptr<std::atomic<bool>> over = std::make_shared<std::atomic<bool>>(false);
};

// A knock in flight: its socket, its job number, when it is given up, and
// how many neighbour entries the kernel had refused when it began.
struct Pending {
  net::SocketHandle fd;
  size_t job;
  Clock::time_point deadline;
  uint64_t refusedBefore;
};

// A knock to make again, not before `due`.
struct Retry {
  size_t job;
  Clock::time_point due;
};

// How many neighbour entries the kernel has refused so far, read at most
// every 20 ms: a knock's count is read before it begins, so a stale one only
// makes a retry more likely, and a refusal that silenced a knock came when it
// began, a whole time-out (far more than 20 ms) before it is given up.
class RefusalCount {
 public:
  explicit RefusalCount(const std::function<uint64_t()>& read) : read_(read) {}
  uint64_t now() {
    if (!read_) return 0;
    const auto t = Clock::now();
    if (t - readAt_ >= std::chrono::milliseconds(20)) {
      value_ = read_();
      readAt_ = t;
    }
    return value_;
  }

 private:
  const std::function<uint64_t()>& read_;
  uint64_t value_ = 0;
  Clock::time_point readAt_{};
};

// One run of the sweep over the addresses of a feed. Job j knocks on the
// j / 8th address taken from the feed, at port sweepPorts[j % 8].
// Everything but `done_` (and the progress calls) and `probing_` belongs to
// the sweep's own thread.
class SweepRun {
 public:
  SweepRun(CancelContext& ctx, Store& store, const Progress& progress, AddressFeed& feed, const SweepDeps& deps,
           int slots)
      : ctx_(ctx), stop_(ctx.token()), store_(store), progress_(progress), feed_(feed), deps_(deps),
        total_(feed.candidates() * sweepPorts.size()),
        budget_(size_t(std::max(1, slots)), deps.descriptorsLeft ? deps.descriptorsLeft() : std::nullopt),
        refusals_(deps.neighbourRefusals) {
    feed_.onChange([this] { wake_.wake(); });
  }

  // Returns why the sweep ended before its end; empty when it did not, or was stopped.
  std::string run() {
    reportTotal();
    if (!budget_.any()) halt_ = sweepOutOfDescriptors;
    for (;;) {
      takeNews();
      const bool stopped = startKnocks();
      reapProbes(false);
      const bool allStarted = fed_ && next_ >= jobs() && retry_.empty();
      if (pending_.empty() && probing_.load() == 0 && (stopped || allStarted)) break;
      finishKnocks(waitForEvents());
    }
    reapProbes(true);
    if (deps_.arp) deps_.arp(store_, answered_);
    return halt_;
  }

 private:
  IPv4 addressOf(size_t job) const { return addresses_[job / sweepPorts.size()]; }
  int portOf(size_t job) const { return sweepPorts[job % sweepPorts.size()]; }
  size_t jobs() const { return addresses_.size() * sweepPorts.size(); }

  // Takes the feed's new addresses; each skipped candidate counts as its
  // eight knocks done.
  void takeNews() {
    if (fed_) return;
    AddressFeed::News news = feed_.take();
    addresses_.insert(addresses_.end(), news.addresses.begin(), news.addresses.end());
    for (size_t i = 0; i < news.skipped * sweepPorts.size(); ++i) finished();
    fed_ = news.closed;
  }

  // The whole count at once, so progress shows from the start.
  void reportTotal() {
    std::lock_guard<std::mutex> lock(mu_);
    if (total_ > 0 && progress_) progress_(0, int(total_));
  }

  // The next job due: a retry whose time has come, else the next new one.
  std::optional<size_t> nextJob() {
    if (!retry_.empty() && retry_.front().due <= Clock::now()) {
      const size_t job = retry_.front().job;
      retry_.pop_front();
      return job;
    }
    if (next_ < jobs()) return next_++;
    return std::nullopt;
  }

  // Starts knocks while the budget has room, until no job is due or the
  // sweep is stopped or cannot go on; returns whether it ends early.
  bool startKnocks() {
    bool stopped = ctx_.cancelled() || !halt_.empty();
    while (!stopped && budget_.room(pending_.size(), probing_.load())) {
      const std::optional<size_t> job = nextJob();
      if (!job) break;
      const uint64_t refusedBefore = refusals_.now();  // before: the connect itself may be refused
      KnockStart started = deps_.start(addressOf(*job), portOf(*job));
      if (const auto* p = std::get_if<KnockPending>(&started)) {
        pending_.push_back({p->fd, *job, Clock::now() + deps_.timeout, refusedBefore});
      } else if (std::get<KnockOutcome>(started) == KnockOutcome::unmade) {
        retry_.push_front({*job, Clock::now()});  // not made: nothing to record yet
        if (!budget_.shrink(pending_.size(), probing_.load())) halt_ = sweepOutOfDescriptors;
      } else {
        settle(*job, std::get<KnockOutcome>(started));
      }
      stopped = ctx_.cancelled() || !halt_.empty();
    }
    return stopped;
  }

  // Sleeps until a knock in flight becomes writable, the first one's
  // deadline, a probe's end or the stop; returns poll's count.
  int waitForEvents() {
    pfds_.clear();
    pfds_.push_back({wake_.handle(), net::pollIn, 0});
    // Once stopped with no knock in flight, only the probes' ends are awaited:
    // the stop handle stays readable and would not let the wait sleep.
    pfds_.push_back({pending_.empty() && ctx_.cancelled() ? net::invalidSocket : stop_.handle(), net::pollIn, 0});
    for (const auto& p : pending_) pfds_.push_back({p.fd, net::pollOut, 0});
    const int n = net::pollSockets(pfds_, waitMillis());
    if (pfds_[0].revents & net::pollIn) wake_.drain();
    return n;
  }

  // poll's time-out: until the first deadline of a knock in flight or the
  // first retry due; without either, for ever (a probe's end wakes the wait)
  // or, with no waker, 20 ms.
  int waitMillis() const {
    std::optional<Clock::time_point> first;
    for (const auto& p : pending_) first = std::min(first.value_or(p.deadline), p.deadline);
    if (!retry_.empty() && !ctx_.cancelled() && halt_.empty())
      first = std::min(first.value_or(retry_.front().due), retry_.front().due);
    if (!first) return wake_.handle() == net::invalidSocket ? 20 : -1;
    return int(std::max<long long>(0, std::chrono::ceil<std::chrono::milliseconds>(*first - Clock::now()).count()));
  }

  // Settles the knocks that became writable (polled > 0), and gives up those
  // past their deadline or, once stopped, all of them.
  void finishKnocks(int polled) {
    const bool cancel = ctx_.cancelled();
    const auto now = Clock::now();
    std::vector<Pending> still;
    still.reserve(pending_.size());
    for (size_t i = 0; i < pending_.size(); ++i) {
      const Pending& p = pending_[i];
      if (polled > 0 && pfds_[i + 2].revents) {
        settle(p.job, deps_.finish(p.fd, true));
      } else if (cancel || now >= p.deadline) {
        deps_.finish(p.fd, false);  // time-out or stop: no answer
        if (cancel || !retryRefused(p)) finished();
      } else {
        still.push_back(p);
      }
    }
    pending_.swap(still);
  }

  // A knock that timed out while the kernel refused neighbour entries may
  // never have left: it is made again a second later, a few times at most.
  // True when it was put back.
  bool retryRefused(const Pending& p) {
    if (refusals_.now() <= p.refusedBefore) return false;
    int& tries = tries_[p.job];
    if (tries >= kRetries) return false;
    ++tries;
    retry_.push_back({p.job, Clock::now() + std::chrono::seconds(1)});
    return true;
  }

  // Records one answer; an open web port gets its probe, which keeps the slot.
  void settle(size_t job, KnockOutcome o) {
    const IPv4 ip = addressOf(job);
    const int port = portOf(job);
    if (o == KnockOutcome::accepted || o == KnockOutcome::refused) {
      store_.Update(ip, [&](Device& d) { recordKnock(d, port, o == KnockOutcome::accepted); }, Proof::ownAddress);
      answered_.insert(ip);
    }
    if (o == KnockOutcome::accepted && isWebPort(port) && deps_.probe) {
      startProbe(ip, port);
      return;
    }
    finished();
  }

  // Runs the web probe on a thread of its own; without a thread to be had, here.
  void startProbe(const IPv4& ip, int port) {
    ProbeTask task;
    ++probing_;
    try {
      task.thread = std::jthread([this, ip, port, over = task.over] {
        deps_.probe(ctx_, store_, ip, port);
        finished();
        --probing_;
        over->store(true);
        wake_.wake();
      });
    } catch (const std::system_error&) {
      --probing_;
      deps_.probe(ctx_, store_, ip, port);
      finished();
      return;
    }
    probes_.push_back(std::move(task));
  }

  // Joins the probes that have ended, or all of them.
  void reapProbes(bool all) {
    probes_.remove_if([all](const ProbeTask& t) { return all || t.over->load(); });  // a jthread joins as it goes
  }

  // Counts one finished job and reports progress every 50 and at the end.
  void finished() {
    std::lock_guard<std::mutex> lock(mu_);
    ++done_;
    if ((done_ % 50 == 0 || done_ == total_) && progress_) progress_(int(done_), int(total_));
  }

  CancelContext& ctx_;
  const net::StopWaker stop_;  // readable once ctx_ is cancelled
  Store& store_;
  const Progress& progress_;
  AddressFeed& feed_;
  const SweepDeps& deps_;
  static constexpr int kRetries = 4;
  const size_t total_;  // jobs
  KnockBudget budget_;  // slots and descriptors: knocks in flight and probes running
  RefusalCount refusals_;
  std::string halt_;  // why the sweep cannot go on; empty while it can

  std::mutex mu_;    // the sweep's lock: guards done_ and serialises the progress calls
  size_t done_ = 0;  // guarded by mu_
  std::atomic<size_t> probing_{0};  // probes running; each holds a slot
  net::Waker wake_;  // woken by the feed and by probes as they end

  std::vector<IPv4> addresses_;   // taken from the feed so far
  bool fed_ = false;              // the feed is closed and all of it taken
  size_t next_ = 0;               // the next job to start
  std::deque<Retry> retry_;       // jobs to make again, by due time
  std::map<size_t, int> tries_;   // retries made per job
  std::set<IPv4> answered_;       // addresses that answered a knock
  std::vector<Pending> pending_;  // knocks in flight
  std::vector<net::PollEntry> pfds_;  // the last wait's sockets: wake, stop, then one per pending_
  std::list<ProbeTask> probes_;   // declared last: destroyed (joined) first
};

}  // namespace

std::string runSweep(CancelContext& ctx, Store& store, const Progress& progress, const std::vector<IPv4>& addresses,
                     const SweepDeps& deps, int slots) {
  AddressFeed feed(addresses.size());
  for (const IPv4& ip : addresses) feed.push(ip);
  feed.close();
  return SweepRun(ctx, store, progress, feed, deps, slots).run();
}

namespace {

// Resolves the plan's candidates (and its known neighbours to confirm) and
// feeds those that answer, or that may have been kept from answering; those
// that were silent count as done at once. When the answers cannot be
// trusted, feeds the rest as well.
void feedResolved(CancelContext& ctx, const SweepPlan& plan, const ResolveDeps& deps, AddressFeed& feed) {
  const std::vector<IPv4>& candidates = plan.resolve;
  std::vector<IPv4> asked = plan.resolve;
  asked.insert(asked.end(), plan.confirm.begin(), plan.confirm.end());
  const std::set<IPv4> knockable(plan.resolve.begin(), plan.resolve.end());
  std::set<IPv4> reported;
  const ResolveOutcome outcome = resolveNeighbours(ctx, asked, deps, [&](const IPv4& ip, Resolution r) {
    if (!knockable.count(ip)) return;  // only confirmed, never knocked
    reported.insert(ip);
    if (r == Resolution::silent)
      feed.skip(1);
    else
      feed.push(ip);
  });
  if (outcome != ResolveOutcome::Done && outcome != ResolveOutcome::Cancelled) {
    for (const IPv4& ip : candidates)
      if (!reported.count(ip)) feed.push(ip);
  }
  feed.close();
}

}  // namespace

std::string runPlannedSweep(CancelContext& ctx, Store& store, const Progress& progress, const SweepPlan& plan,
                            const SweepDeps& deps, const ResolveDeps& resolve, const std::function<void()>& listened,
                            int slots) {
  AddressFeed feed(plan.knock.size() + plan.resolve.size());
  SweepRun run(ctx, store, progress, feed, deps, slots);
  for (const IPv4& ip : plan.knock) feed.push(ip);
  std::optional<std::jthread> resolver;
  if (plan.resolve.empty() && plan.confirm.empty()) {
    feed.close();
  } else if (auto t = startThread([&] { feedResolved(ctx, plan, resolve, feed); })) {
    resolver = std::move(*t);
  } else {  // no threads to spare: the scan ends with what it has
    ctx.cancel();
    feed.close();
  }
  if (listened) listened();
  if (!ctx.cancelled()) return run.run();
  resolver.reset();  // cancelled: it ends at once
  if (deps.arpUnswept) deps.arpUnswept(store);
  else if (deps.arp) deps.arp(store, {});
  return std::string();
}
