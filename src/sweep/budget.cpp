#include "sweep/budget.h"

#include <algorithm>

KnockBudget::KnockBudget(size_t slots, std::optional<size_t> descriptorsLeft) : slots_(std::max<size_t>(1, slots)) {
  if (descriptorsLeft) descriptors_ = *descriptorsLeft > reserved ? *descriptorsLeft - reserved : 0;
}

bool KnockBudget::room(size_t knocks, size_t probes) const {
  if (knocks + probes + 1 > slots_) return false;
  return !descriptors_ || held(knocks, probes) + 1 <= *descriptors_;
}

bool KnockBudget::shrink(size_t knocks, size_t probes) {
  const size_t now = held(knocks, probes);
  descriptors_ = descriptors_ ? std::min(*descriptors_, now) : now;
  return now > 0;
}
