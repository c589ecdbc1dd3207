#include "devices/wire.h"

namespace {

size_t countAll(const std::map<unsigned, std::set<IPv4>>& m) {
  size_t n = 0;
  for (const auto& [iface, sources] : m) n += sources.size();
  return n;
}

}  // namespace

void WireLog::began(Clock::time_point at) {
  std::lock_guard<std::mutex> lock(mu_);
  running_ = true;
  began_ = at;
  heard_.clear();
  heardCount_ = 0;
  answers_.clear();
}

void WireLog::heard(unsigned iface, const IPv4& source) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!running_ || heardCount_ >= maxStrangers) return;
  if (heard_[iface].insert(source).second) ++heardCount_;
}

void WireLog::answered(const IPv4& ip, const std::string& mac, std::optional<Clock::time_point> confirmed) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!running_ || mac.empty() || (confirmed && *confirmed < began_)) return;
  auto it = answers_.find(ip);
  if (it == answers_.end()) {
    if (answers_.size() >= maxAnswered) return;
    it = answers_.emplace(ip, std::set<std::string>{}).first;
  }
  if (it->second.size() < maxHardware) it->second.insert(mac);
}

void WireLog::ended(bool complete) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!running_) return;
  running_ = false;
  if (complete) {
    last_ = std::move(heard_);
  } else {
    size_t kept = countAll(last_);
    for (const auto& [iface, sources] : heard_)
      for (const IPv4& s : sources)
        if (kept < maxStrangers && last_[iface].insert(s).second) ++kept;
  }
  heard_.clear();
  heardCount_ = 0;
  settleConflicts();
  answers_.clear();
}

// The scan's double answers join the conflicts; a hardware address it saw
// elsewhere, and not at the conflict's address, has moved away from it.
void WireLog::settleConflicts() {
  std::map<std::string, std::set<IPv4>> where;
  for (const auto& [ip, macs] : answers_)
    for (const std::string& m : macs) where[m].insert(ip);
  for (const auto& [ip, macs] : answers_) {
    if (macs.size() < 2) continue;
    auto it = conflicts_.find(ip);
    if (it == conflicts_.end()) {
      if (conflicts_.size() >= maxConflicts) continue;
      it = conflicts_.emplace(ip, std::set<std::string>{}).first;
    }
    for (const std::string& m : macs)
      if (it->second.size() < maxHardware) it->second.insert(m);
  }
  for (auto it = conflicts_.begin(); it != conflicts_.end();) {
    for (auto m = it->second.begin(); m != it->second.end();) {
      const auto seen = where.find(*m);
      const bool movedAway = seen != where.end() && !seen->second.count(it->first);
      m = movedAway ? it->second.erase(m) : std::next(m);
    }
    it = it->second.size() < 2 ? conflicts_.erase(it) : std::next(it);
  }
}

WireFacts WireLog::facts() const {
  std::lock_guard<std::mutex> lock(mu_);
  WireFacts f;
  f.strangers = last_;
  for (const auto& [iface, sources] : heard_) f.strangers[iface].insert(sources.begin(), sources.end());
  std::map<IPv4, std::set<std::string>> conflicts = conflicts_;
  for (const auto& [ip, macs] : answers_)
    if (macs.size() >= 2) conflicts[ip].insert(macs.begin(), macs.end());
  for (const auto& [ip, macs] : conflicts) f.conflicts[ip].assign(macs.begin(), macs.end());
  return f;
}
