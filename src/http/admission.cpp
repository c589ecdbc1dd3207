#include "http/admission.h"

#include <algorithm>

namespace http {

unsigned connectionsWithin(size_t descriptors) {
  constexpr size_t own = 32, scansAtMost = 512, least = 16, most = 4096;
  size_t spare = descriptors > own ? descriptors - own : 0;
  size_t scans = std::min(scansAtMost, spare / 2);
  return static_cast<unsigned>(std::clamp(spare - scans, least, most));
}

Admission::Admission(const Limits& limits)
    : limits_(limits), full_(std::max<size_t>(1, limits.capacity - limits.capacity / 16)) {}

std::list<Admission::Conn>& Admission::listOf(State s) {
  switch (s) {
    case State::fresh: return fresh_;
    case State::idle: return idle_;
    case State::busy: return busy_;
    case State::cut: break;
  }
  return cut_;
}

void Admission::move(Ticket* t, State to) {
  std::list<Conn>& from = listOf(t->at->state);
  t->at->state = to;
  listOf(to).splice(listOf(to).end(), from, t->at);  // `at` stays valid
}

void Admission::cut(std::list<Conn>& from) {
  Conn& k = from.front();
  if (k.fd != net::invalidSocket) net::shutdownBoth(k.fd);  // the library sees the end and closes it
  k.state = State::cut;
  cut_.splice(cut_.end(), from, from.begin());
}

Admission::Ticket* Admission::enter(net::SocketHandle fd, Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mu_);
  if (count() >= full_) {
    if (!fresh_.empty())
      cut(fresh_);
    else if (!idle_.empty())
      cut(idle_);
  }
  // Kept in order: a thread that read the clock earlier may come in later.
  if (!fresh_.empty()) now = std::max(now, fresh_.back().since);
  fresh_.push_back(Conn{fd, now, State::fresh});
  return new Ticket{std::prev(fresh_.end())};
}

void Admission::leave(Ticket* t) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    listOf(t->at->state).erase(t->at);
  }
  delete t;
}

void Admission::requestBegan(Ticket* t) {
  std::lock_guard<std::mutex> lock(mu_);
  if (t->at->state == State::fresh || t->at->state == State::idle) move(t, State::busy);
}

void Admission::requestEnded(Ticket* t, Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mu_);
  if (t->at->state != State::busy) return;
  t->at->since = idle_.empty() ? now : std::max(now, idle_.back().since);
  move(t, State::idle);
}

size_t Admission::cutLate(Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mu_);
  auto deadline = now - (count() > limits_.capacity / 2 ? limits_.busyHeadTimeout : limits_.headTimeout);
  size_t n = 0;
  for (std::list<Conn>* waiting : {&fresh_, &idle_}) {
    for (; !waiting->empty() && waiting->front().since < deadline; ++n) cut(*waiting);
  }
  return n;
}

size_t Admission::count() const { return fresh_.size() + idle_.size() + busy_.size() + cut_.size(); }

size_t Admission::open() const {
  std::lock_guard<std::mutex> lock(mu_);
  return count();
}

}  // namespace http
