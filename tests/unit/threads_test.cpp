// Threads a scan cannot have, and the pool that keeps a scan's threads few.
//
// The limit cases run in a child process that becomes a user of its own
// (no other process has its id) and sets that user's thread limit
// (RLIMIT_NPROC) a given number above the threads it already runs; the next
// thread after those fails to start as on a machine out of threads. The child
// reports what it saw on a pipe.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <dirent.h>
#include <functional>
#include <grp.h>
#include <mutex>
#include <set>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "app/app.h"
#include "base/cancel.h"
#include "base/thread.h"
#include "http/routes.h"
#include "http/server.h"
#include "net/json.h"
#include "net/udp.h"
#include "sweep/sweep.h"
#include "http_client.h"

namespace {

using namespace std::chrono_literals;

size_t threadsNow() {
  size_t n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n;
}

// Makes and joins one thread, so that helper threads a runtime starts with
// the first thread (ThreadSanitizer's background thread) run before threads
// are counted.
void warmThreads() { std::thread([] {}).join(); }

// What a limited child may do: allow `extra` more threads than it runs now,
// lift the limit again, and note a failed check.
class Limited {
 public:
  explicit Limited(int out) : out_(out) {}
  void allow(size_t extra) { set(threadsNow() + extra); }
  void lift() { set(RLIM_INFINITY); }
  void check(bool ok, const std::string& what) {
    if (ok) return;
    const std::string line = what + "\n";
    ssize_t r = write(out_, line.data(), line.size());
    (void)r;
    failed_ = true;
  }
  bool failed() const { return failed_; }

 private:
  void set(rlim_t soft) {
    rlimit lim{};
    getrlimit(RLIMIT_NPROC, &lim);
    lim.rlim_cur = std::min(soft, lim.rlim_max);
    check(setrlimit(RLIMIT_NPROC, &lim) == 0, "setrlimit");
  }
  int out_;
  bool failed_ = false;
};

// Runs `body` in a child under a user id of its own; returns what the child
// reported, or why it did not end normally.
std::string inLimitedChild(const std::function<void(Limited&)>& body) {
  int p[2];
  if (pipe(p) != 0) return "no pipe";
  const pid_t pid = fork();
  if (pid == 0) {
    close(p[0]);
    const uid_t uid = 1000000 + uid_t(getpid());  // no live process has it: above every user, one per child
    Limited lim(p[1]);
    lim.check(setgroups(0, nullptr) == 0 && setresgid(uid, uid, uid) == 0 && setresuid(uid, uid, uid) == 0,
              "cannot become a user of its own");
    warmThreads();
    if (!lim.failed()) body(lim);
    _exit(lim.failed() ? 1 : 0);
  }
  close(p[1]);
  std::string said;
  char buf[256];
  for (ssize_t n; (n = read(p[0], buf, sizeof buf)) > 0;) said.append(buf, size_t(n));
  close(p[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFSIGNALED(status)) said += "ended by signal " + std::to_string(WTERMSIG(status));
  else if (WEXITSTATUS(status) != 0 && said.empty()) said = "exit " + std::to_string(WEXITSTATUS(status));
  return said;
}

// A listener of a fake scan: names its device at once, then listens until
// its window ends or the scan is cancelled.
Listener namingListener(const char* address) {
  return [address](CancelContext& ctx, Store& store) {
    store.Update(std::string_view(address), [](Device& d) { d.AddVia("Test"); });
    ctx.waitFor(300ms);
  };
}

std::set<std::string> addressesOf(const Json& state) {
  std::set<std::string> out;
  for (const auto& d : state["devices"]) out.insert(d["ip"].get<std::string>());
  return out;
}

struct Served {
  App app;
  http::Server server;
  std::string token = "0123456789abcdef0123456789abcdef";

  bool start() {
    app.token = token;
    app.hooks = ScanHooks{};
    app.hooks.mdns = namingListener("198.18.0.11");
    app.hooks.wsd = namingListener("198.18.0.12");
    app.hooks.ssdp = namingListener("198.18.0.13");
    app.hooks.arp = [](Store&, const NeighbourSighting&) {};
    return server.bind(0) && serveRoutes(app, server);
  }
  testhttp::Reply call(const std::string& method, const std::string& target) {
    return testhttp::request(server.port(), method, target,
                             {"Host: 127.0.0.1:" + std::to_string(server.port()), "X-Token: " + token});
  }
  // The state as the server answers it; nothing when it does not.
  std::optional<Json> state() {
    const testhttp::Reply r = call("GET", "/api/state");
    if (r.status != 200) return std::nullopt;
    Json s = Json::parse(r.body, nullptr, false);
    if (s.is_discarded()) return std::nullopt;
    return s;
  }
  // The first state with no scan running that `done` accepts; the last one
  // seen when none comes within 20 s.
  std::optional<Json> settled(const std::function<bool(const Json&)>& done) {
    std::optional<Json> s;
    for (int i = 0; i < 400; ++i) {
      s = state();
      if (!s) return s;
      if (!(*s)["scan"]["running"].get<bool>() && done(*s)) return s;
      std::this_thread::sleep_for(50ms);
    }
    return s;
  }
};

}  // namespace

// A scan whose threads the system refuses ends with what its running
// producers found; the server answers all along, and the next scan, with
// threads to be had again, runs whole.
TEST(ScanThreads, RefusedThreadsEndTheScanWithItsFindings) {
  const struct Case {
    const char* what;
    size_t extra;  // threads the scan may start
    std::set<std::string> found;
    bool finished;  // a scan ran (and ended)
  } cases[] = {
      {"no thread for the scan", 0, {}, false},
      {"none for the listeners", 1, {}, true},
      {"one listener", 2, {"198.18.0.11"}, true},
      {"two listeners", 3, {"198.18.0.11", "198.18.0.12"}, true},
  };
  for (const Case& c : cases) {
    const std::string said = inLimitedChild([&c](Limited& lim) {
      Served s;
      lim.check(s.start(), "the server did not start");
      if (lim.failed()) return;
      lim.allow(c.extra);
      // A refused scan thread is a failed request (503, saying why) that changed nothing.
      lim.check(s.call("POST", "/api/scan").status == (c.finished ? 200 : 503), "the scan request's status");
      std::optional<Json> after = s.settled([&c](const Json& st) { return st["scan"].contains("finished") || !c.finished; });
      lim.check(after.has_value(), "no settled state");
      if (!after) return;
      lim.check(addressesOf(*after) == c.found, "found " + (*after)["devices"].dump());
      lim.check((*after)["scan"].contains("finished") == c.finished, "scan " + (*after)["scan"].dump());

      lim.lift();
      lim.check(s.call("POST", "/api/scan").status == 200, "the next scan request was not answered");
      const std::set<std::string> all = {"198.18.0.11", "198.18.0.12", "198.18.0.13"};
      std::optional<Json> next = s.settled([&all](const Json& st) { return addressesOf(st) == all; });
      lim.check(next && addressesOf(*next) == all, "the next scan did not run whole");
      s.server.stop();
    });
    EXPECT_EQ(said, "") << c.what;
  }
}

// Producers that start threads of their own end the scan (cancel it) when
// they cannot, and keep what they have: the UDP readers of a listener, the
// description fetches, the sweep's neighbour resolution.
TEST(ScanThreads, ProducersWithoutThreadsEndTheScan) {
  EXPECT_EQ(inLimitedChild([](Limited& lim) {
              UdpReaders readers;
              net::Socket a = udpOpen({127, 0, 0, 1}, 0), b = udpOpen({127, 0, 0, 1}, 0);
              lim.allow(1);
              lim.check(readers.add(std::move(a), 512, [](std::string_view, const IPv4&, unsigned) {}), "the first reader failed");
              lim.check(!readers.add(std::move(b), 512, [](std::string_view, const IPv4&, unsigned) {}), "the second reader started");
              readers.closeAll();
            }),
            "")
      << "UDP readers";

  EXPECT_EQ(inLimitedChild([](Limited& lim) {
              CancelContext ctx;
              std::atomic<int> ran{0};
              lim.allow(2);
              lim.check(!runJobs(ctx, 40, 16, [&](size_t) {
                          ++ran;
                          std::this_thread::sleep_for(20ms);
                        }),
                        "the pool said all its threads started");
              lim.check(ran.load() < 40, "every job ran: " + std::to_string(ran.load()));
            }),
            "")
      << "job pool";

  EXPECT_EQ(inLimitedChild([](Limited& lim) {
              CancelContext ctx;
              Store store;
              SweepPlan plan;
              plan.knock = {{198, 18, 0, 20}};
              plan.resolve = {{198, 18, 0, 21}, {198, 18, 0, 22}};
              SweepDeps deps;
              deps.start = [](const IPv4&, int) -> KnockStart { return KnockOutcome::refused; };
              deps.finish = [](int, bool) { return KnockOutcome::silent; };
              ResolveDeps resolve;
              resolve.send = [](const IPv4&) { return true; };
              resolve.resolved = [] { return std::optional<std::map<IPv4, std::string>>(std::map<IPv4, std::string>{}); };
              std::atomic<int> lastDone{-1}, lastTotal{-1};
              Progress progress = [&](int done, int total) {
                lastDone = done;
                lastTotal = total;
              };
              lim.allow(0);
              runPlannedSweep(ctx, store, progress, plan, deps, resolve, {}, 16);
              lim.check(ctx.cancelled(), "the scan was not ended");
            }),
            "")
      << "sweep without its resolver";
}

// The pool runs every job on at most its threads, never one per job, and
// starts no job once stopped: a stop ends it as soon as the jobs running end.
TEST(ScanThreads, PoolKeepsItsThreadsFewAndStopsAtOnce) {
  warmThreads();
  const size_t before = threadsNow();
  {
    CancelContext ctx;
    std::mutex mu;
    std::set<std::thread::id> ids;
    std::atomic<int> running{0}, most{0};
    std::atomic<size_t> mostThreads{0};
    std::atomic<int> ran{0};
    ASSERT_TRUE(runJobs(ctx, 1000, 16, [&](size_t) {
      const int now = ++running;
      for (int m = most; now > m && !most.compare_exchange_weak(m, now);) {
      }
      for (size_t t = threadsNow(), m = mostThreads; t > m && !mostThreads.compare_exchange_weak(m, t);) {
      }
      {
        std::lock_guard<std::mutex> l(mu);
        ids.insert(std::this_thread::get_id());
      }
      std::this_thread::sleep_for(1ms);
      ++ran;
      --running;
    }));
    EXPECT_EQ(ran.load(), 1000);
    EXPECT_LE(most.load(), 16);
    EXPECT_LE(ids.size(), 16u);
    EXPECT_LE(mostThreads.load(), before + 16);
  }
  {
    // Jobs that would wait for ever (a description that never comes) until stopped.
    CancelContext ctx;
    std::atomic<int> started{0};
    std::jthread stopper([&] {
      while (started.load() < 16) std::this_thread::sleep_for(1ms);
      ctx.cancel();
    });
    EXPECT_TRUE(runJobs(ctx, 4000, 16, [&](size_t) {
      ++started;
      ctx.waitFor(std::chrono::hours(1));
    }));
    EXPECT_EQ(started.load(), 16);
  }
  // A joined thread may stay listed a moment while the system reaps it.
  for (int i = 0; i < 500 && threadsNow() > before; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(threadsNow(), before);
}
