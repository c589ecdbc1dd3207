#pragma once
// Per-scan caps on what the discovery listeners keep, counted per sender.
//
// A listener admits a new entry (a name, an answer kind, a location) only
// while the entry's sender has used less than its quota and, where the
// listener has one, its overall ceiling has room; entries already kept are
// always taken again, so known devices still refresh. One noisy host thus
// spends its own quota, not the room that later genuine devices need, while
// the ceiling bounds the memory that many senders together can take.
//
// Not synchronised: the owning listener guards these with its own lock.
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>

#include "base/ipv4.h"

class senderQuota {
 public:

  explicit senderQuota(size_t perSender) : perSender_(perSender) {}

  // True, and counted, when `sender` may add one more new entry.
  bool take(const IPv4& sender) {
    auto it = used_.find(sender);
    if (it == used_.end()) it = used_.emplace(sender, 0).first;
    if (it->second >= perSender_) return false;
    ++it->second;
    return true;
  }

 private:
  size_t perSender_;
  std::map<IPv4, size_t> used_;  // new entries per sender
};

// A set of distinct keys whose new members are admitted under their
// sender's quota and an overall ceiling.
template <class Key>
class distinctKeys {
 public:
  distinctKeys(size_t perSender, size_t ceiling) : quota_(perSender), ceiling_(ceiling) {}

  // True when `key` is known, or new with room for it (it is then kept).
  bool admit(const IPv4& sender, const Key& key) {
    if (keys_.count(key)) return true;
    if (keys_.size() >= ceiling_ || !quota_.take(sender)) return false;
    keys_.insert(key);
    return true;
  }

 private:
  senderQuota quota_;
  size_t ceiling_;
  std::set<Key> keys_;
};
