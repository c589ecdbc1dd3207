#pragma once
// The server's pool of workers for slow handlers: a fixed set of threads
// taking jobs in the order they were posted.
//
// Thread rule: start and stop on the thread that owns the pool; post from any
// thread while it runs. Jobs run on the pool's threads, several at once.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include "base/status.h"

namespace http {

class WorkerPool {
 public:
  WorkerPool() = default;
  ~WorkerPool() { stop(); }
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Starts n threads; when one cannot be started, those already started are
  // joined and the failure says why.
  Status start(unsigned n);
  void post(std::function<void()> job);
  // Runs what is queued, then joins the threads.
  void stop();

 private:
  void run(std::stop_token st);

  std::mutex mu_;
  std::condition_variable_any cv_;
  std::deque<std::function<void()>> jobs_;  // guarded by mu_
  std::vector<std::jthread> threads_;       // touched by the owning thread only
};

}  // namespace http
