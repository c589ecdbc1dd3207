#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "app/app.h"
#include "app/instance.h"
#include "base/cancel.h"
#include "platform/files.h"
#include "http/routes.h"
#include "tempfolder.h"

namespace {

// The handler of one route of the program's table.
http::Handler routeHandler(const std::vector<http::Route>& table, const std::string& method, const std::string& path) {
  for (const auto& r : table)
    if (r.method == method && r.path == path) return r.handler;
  ADD_FAILURE() << "no route " << method << " " << path;
  return [](const http::Request&, http::Response&) {};
}

// Runs `body` in a child process and returns its exit status (-1 when it
// did not exit), and how long it took.
#ifdef _WIN32
// No fork: GoogleTest's death test starts this test again in a new process,
// which runs the body; its exit code comes back through the predicate. The
// time includes that process's start.
std::pair<int, std::chrono::milliseconds> inChild(const std::function<void()>& body) {
  const auto t0 = std::chrono::steady_clock::now();
  int code = -1;
  EXPECT_EXIT(
      {
        body();
        std::_Exit(7);  // the body returned: the run was not ended
      },
      [&code](int status) {
        code = status;
        return true;
      },
      "");
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
  return {code, took};
}
#else
std::pair<int, std::chrono::milliseconds> inChild(const std::function<void()>& body) {
  const auto t0 = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    body();
    _exit(7);  // the body returned: the run was not ended
  }
  int status = 0;
  waitpid(pid, &status, 0);
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, took};
}
#endif

}  // namespace

// The quit route answers first; the run then ends with status 0 and its
// instance file gone.
TEST(AppThreads, QuitAnswersThenEndsTheRun) {
  TempFolder root;
#ifdef _WIN32
  // The death-test child runs this test again from its start: it takes the
  // parent's folder from the environment instead of making one of its own.
  const char* shared = std::getenv("VANTIRO_TEST_QUIT_DIR");
  const std::string dir = shared ? shared : root.file("data");
  _putenv_s("VANTIRO_TEST_QUIT_DIR", dir.c_str());
#else
  const std::string dir = root.file("data");
#endif
  ASSERT_TRUE(prepareFolder(dir, 0700).ok());
  const std::string url = "http://127.0.0.1:9/#0123456789abcdef0123456789abcdef";
  ASSERT_TRUE(writeInstanceFile(dir, url));
  auto [status, took] = inChild([&] {
    App app;
    app.dataFolder = dir;
    app.pageURL = url;
    auto table = routes(app);
    http::Request req;
    http::Response res;
    routeHandler(table, "POST", "/api/quit")(req, res);
    if (res.body != "{\"ok\":true}\n") std::_Exit(5);
    std::this_thread::sleep_for(std::chrono::seconds(5));
  });
  EXPECT_EQ(status, 0);
  EXPECT_GE(took, std::chrono::milliseconds(250)) << "the answer gets its time to go out";
  EXPECT_LT(took, std::chrono::seconds(4));
  EXPECT_EQ(readInstanceURL(dir), "");
#ifdef _WIN32
  _putenv_s("VANTIRO_TEST_QUIT_DIR", "");
#endif
}

// An App that ends takes its threads with it: a quit still waiting does not
// end the process afterwards, and a background scan is stopped and joined
// before the App's members go.
TEST(AppThreads, EndingAppJoinsItsThreads) {
  auto [status, took] = inChild([] {
    auto app = std::make_unique<App>();
    auto table = routes(*app);
    http::Request req;
    http::Response res;
    routeHandler(table, "POST", "/api/quit")(req, res);
    table.clear();
    app.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
  });
  EXPECT_EQ(status, 7) << "the ended App's quit must not end the process";

  std::atomic<bool> started{false}, ended{false};
  auto app = std::make_unique<App>();
  app->hooks = ScanHooks{};
  app->hooks.sweep = [&](CancelContext& ctx, Store&, const Progress&, const std::function<void()>&) -> std::string {
    started = true;
    ctx.waitFor(std::chrono::seconds(20));
    ended = true;
    return std::string();
  };
  {
    auto table = routes(*app);
    http::Request req;
    req.query = "deep=1";
    http::Response res;
    routeHandler(table, "POST", "/api/scan")(req, res);
    EXPECT_EQ(res.body, "{\"ok\":true}\n");
  }
  for (int i = 0; i < 1000 && !started; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(started);
  const auto t0 = std::chrono::steady_clock::now();
  app.reset();
  EXPECT_TRUE(ended) << "the scan's thread outlived the App";
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5)) << "the scan was stopped, not waited out";
}

// A scan asked for while one runs in the background starts nothing more.
TEST(AppThreads, SecondBackgroundScanReturnsAtOnce) {
  std::atomic<int> sweeps{0};
  CancelContext gate;  // outlives the App, whose scans wait at it
  App app;
  app.hooks = ScanHooks{};
  app.hooks.sweep = [&](CancelContext& ctx, Store&, const Progress&, const std::function<void()>&) -> std::string {
    ++sweeps;
    while (!gate.cancelled() && !ctx.cancelled()) gate.waitFor(std::chrono::milliseconds(20));
    return std::string();
  };
  ASSERT_TRUE(app.scanInBackground(true).ok());
  for (int i = 0; i < 1000 && sweeps == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(app.scanInBackground(true).ok());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(500));
  gate.cancel();
  for (int i = 0; i < 1000; ++i) {
    {
      std::lock_guard<std::mutex> l(app.scan.mu);
      if (!app.scan.running) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(sweeps, 1);
  EXPECT_TRUE(app.scanInBackground(true).ok());  // the first has ended: this one runs
  for (int i = 0; i < 1000 && sweeps < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(sweeps, 2);
}

// Starting the opener leaves no thread and no child behind: the program is
// the system's to reap, and this process has nothing to wait for.
