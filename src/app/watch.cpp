#include "app/watch.h"

#include <cstdlib>
#include <map>

#include "base/thread.h"

Watch::Watch(std::function<void()> tick, std::chrono::milliseconds second)
    : tick_(std::move(tick)), second_(second) {}

Watch::~Watch() {
  requestStop();
  std::jthread t;
  {
    std::lock_guard<std::mutex> lock(mu_);
    t = std::move(thread_);
  }
}  // joins outside the lock: the thread takes it

std::optional<int> Watch::interval(const std::string& text) {
  if (text.empty() || text.size() > 4) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  const int n = std::atoi(text.c_str());
  if (n != 0 && (n < minEvery || n > maxEvery)) return std::nullopt;
  return n;
}

void Watch::requestStop() {
  std::lock_guard<std::mutex> lock(mu_);
  thread_.request_stop();
  changed_.notify_all();
}

void Watch::scheduleFrom(Clock::time_point from) {
  due_ = from + every_ * second_;
  next_ = std::chrono::time_point_cast<WallTime::duration>(std::chrono::system_clock::now() + (due_ - Clock::now()));
  ++version_;
}

Status Watch::set(int every) {
  std::lock_guard<std::mutex> lock(mu_);
  if (every > 0 && !thread_.joinable()) {
    auto t = startThread([this](std::stop_token stop) { run(stop); });
    if (!t) return t.status();
    thread_ = std::move(*t);
  }
  if (every > 0 && every_ == 0) since_ = std::chrono::system_clock::now();
  every_ = every;
  ++schedule_;
  if (every > 0) {
    scheduleFrom(Clock::now());
  } else {
    next_ = since_ = WallTime{};
    ++version_;
  }
  changed_.notify_all();
  return Status::OK();
}

Watch::Snapshot Watch::snapshot() const {
  std::lock_guard<std::mutex> lock(mu_);
  return {every_, next_, since_, version_};
}

void Watch::run(std::stop_token stop) {
  std::unique_lock<std::mutex> lock(mu_);
  while (!stop.stop_requested()) {
    const uint64_t schedule = schedule_;
    const auto rescheduled = [&] { return schedule_ != schedule; };
    if (every_ == 0) {
      changed_.wait(lock, stop, rescheduled);
      continue;
    }
    // The wait reads its time point while mu_ is let go: give it a copy.
    const Clock::time_point due = due_;
    if (changed_.wait_until(lock, stop, due, rescheduled) || stop.stop_requested()) continue;
    // After a tick that came a whole interval late (a suspended laptop) the
    // beat starts again from now rather than catching up.
    const auto now = Clock::now();
    scheduleFrom(due_ + every_ * second_ <= now ? now : due_);
    lock.unlock();
    tick_();
    lock.lock();
  }
}

Json watchJSON(const Watch::Snapshot& watch, WallTime firstScanEnd) {
  std::map<std::string, Json> m;
  m["every"] = watch.every;
  if (watch.every > 0) m["next"] = rfc3339Seconds(watch.next);
  const WallTime since = watch.every > 0 ? watch.since : firstScanEnd;
  if (since != WallTime{}) m["since"] = rfc3339Nano(since);
  return jsonMap(m);
}
