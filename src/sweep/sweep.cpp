#include "sweep/sweep.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <list>
#include <memory>
#include <mutex>
#include <poll.h>
#include <set>
#include <thread>
#include <unistd.h>

#include "devices/store.h"
#include "base/cancel.h"

const std::array<int, 8> sweepPorts = {80, 443, 554, 8080, 22, 23, 5960, 9100};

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
  std::vector<IPv4> out;
  std::set<uint32_t> seen;
  for (const auto& n : nets) {
    if (n.IP[0] == 169 && n.IP[1] == 254) continue;
    for (const auto& a : hostsOf(n))
      if (seen.insert(ipValue(a)).second) out.push_back(a);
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

namespace {

// One web probe on its own thread; `over` is set when it has ended.
struct ProbeTask {
  std::thread thread;
  std::shared_ptr<std::atomic<bool>> over = std::make_shared<std::atomic<bool>>(false);
};

struct Pending {
  int fd;
  size_t job;
  std::chrono::steady_clock::time_point deadline;
};

}  // namespace

void runSweep(CancelContext& ctx, Store& store, const Progress& progress, const std::vector<IPv4>& addresses,
              const SweepDeps& deps, int slots) {
  using Clock = std::chrono::steady_clock;
  const size_t perHost = sweepPorts.size();
  const size_t total = addresses.size() * perHost;
  const size_t limit = size_t(std::max(1, slots));
  std::mutex mu;  // the sweep's lock: guards done and serialises the progress calls
  size_t done = 0;
  auto finished = [&] {
    std::lock_guard<std::mutex> lock(mu);
    ++done;
    if ((done % 50 == 0 || done == total) && progress) progress(int(done), int(total));
  };

  int wake[2] = {-1, -1};  // probe threads write here when they end, freeing a slot
  if (pipe(wake) == 0) {
    for (int fd : wake) {
      fcntl(fd, F_SETFD, FD_CLOEXEC);
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
  } else {
    wake[0] = wake[1] = -1;
  }
  std::atomic<size_t> probing{0};
  std::list<ProbeTask> probes;
  auto reap = [&](bool all) {
    for (auto it = probes.begin(); it != probes.end();) {
      if (all || it->over->load()) {
        it->thread.join();
        it = probes.erase(it);
      } else {
        ++it;
      }
    }
  };

  // Records one answer; an open web port gets its probe, which keeps the slot.
  auto settle = [&](size_t job, KnockOutcome o) {
    const IPv4 ip = addresses[job / perHost];
    const int port = sweepPorts[job % perHost];
    if (o != KnockOutcome::silent)
      store.Update(ip, [&](Device& d) { recordKnock(d, port, o == KnockOutcome::accepted); });
    if (o == KnockOutcome::accepted && isWebPort(port) && deps.probe) {
      ProbeTask task;
      auto over = task.over;
      ++probing;
      try {
        task.thread = std::thread([&, ip, port, over] {
          deps.probe(ctx, store, ip, port);
          finished();
          --probing;
          over->store(true);
          if (wake[1] >= 0) {
            ssize_t r = write(wake[1], "x", 1);
            (void)r;
          }
        });
        probes.push_back(std::move(task));
        return;
      } catch (const std::system_error&) {
        --probing;
        deps.probe(ctx, store, ip, port);  // no thread to be had: probe here
      }
    }
    finished();
  };

  std::vector<Pending> pending;
  std::vector<pollfd> pfds;
  size_t next = 0;
  for (;;) {
    bool stopped = ctx.cancelled();
    while (!stopped && next < total && pending.size() + probing.load() < limit) {
      size_t job = next++;
      KnockOutcome o = KnockOutcome::silent;
      int fd = deps.start(addresses[job / perHost], sweepPorts[job % perHost], o);
      if (fd >= 0)
        pending.push_back({fd, job, Clock::now() + deps.timeout});
      else
        settle(job, o);
      stopped = ctx.cancelled();
    }
    reap(false);
    if (pending.empty() && probing.load() == 0 && (stopped || next >= total)) break;

    pfds.clear();
    pfds.push_back({wake[0], POLLIN, 0});
    // Once stopped with no knock in flight, only the probes' ends are awaited:
    // the stop descriptor stays readable and would not let the wait sleep.
    pfds.push_back({pending.empty() && ctx.cancelled() ? -1 : ctx.fd(), POLLIN, 0});
    int wait = -1;
    if (!pending.empty()) {
      auto first = pending.front().deadline;
      for (const auto& p : pending) first = std::min(first, p.deadline);
      wait = int(std::max<long long>(0, std::chrono::ceil<std::chrono::milliseconds>(first - Clock::now()).count()));
    } else if (wake[0] < 0) {
      wait = 20;  // no wake pipe: look at the probes now and then
    }
    for (const auto& p : pending) pfds.push_back({p.fd, POLLOUT, 0});
    int n = poll(pfds.data(), pfds.size(), wait);
    if (n < 0 && errno != EINTR) wait = 0;
    if (wake[0] >= 0 && (pfds[0].revents & POLLIN)) {
      char buf[64];
      while (read(wake[0], buf, sizeof buf) > 0) {
      }
    }
    const bool cancel = ctx.cancelled();
    const auto now = Clock::now();
    std::vector<Pending> still;
    still.reserve(pending.size());
    for (size_t i = 0; i < pending.size(); ++i) {
      const Pending& p = pending[i];
      if (n > 0 && pfds[i + 2].revents) {
        settle(p.job, deps.finish(p.fd, true));
      } else if (cancel || now >= p.deadline) {
        deps.finish(p.fd, false);  // time-out or stop: no answer
        finished();
      } else {
        still.push_back(p);
      }
    }
    pending.swap(still);
  }
  reap(true);
  if (wake[0] >= 0) close(wake[0]);
  if (wake[1] >= 0) close(wake[1]);
  if (deps.arp) deps.arp(store);
}
