#include "http/workers.h"

#include "base/thread.h"

namespace http {

Status WorkerPool::start(unsigned n) {
  threads_.reserve(n);
  for (unsigned i = 0; i < n; ++i) {
    auto t = startThread([this](std::stop_token st) { run(st); });
    if (!t) {
      stop();
      return t.status();
    }
    threads_.push_back(std::move(*t));
  }
  return Status::OK();
}

void WorkerPool::post(std::function<void()> job) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    jobs_.push_back(std::move(job));
  }
  cv_.notify_one();
}

void WorkerPool::stop() {
  for (auto& t : threads_) t.request_stop();
  cv_.notify_all();
  threads_.clear();  // jthread joins
}

void WorkerPool::run(std::stop_token st) {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock<std::mutex> lock(mu_);
      cv_.wait(lock, st, [this] { return !jobs_.empty(); });
      if (jobs_.empty()) return;  // stopped with nothing left
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
  }
}

}  // namespace http
