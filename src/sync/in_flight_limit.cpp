#include "sync/in_flight_limit.h"

#include <algorithm>

namespace orvelle::sync {

InFlightLimit::InFlightLimit(std::size_t most)
    : most_(std::max<std::size_t>(most, 1)), current_(most_) {}

bool InFlightLimit::slow_down(Time sent_at, Time now) {
  // The answers of one round trip, which went out at the old limit, say
  // once that it was too high.
  if (sent_at < lowered_at_) return false;
  answered_since_change_ = 0;
  changed_at_ = now;
  lowered_at_ = now;
  const std::size_t lower = std::max<std::size_t>(current_ / 2, 1);
  const bool changed = lower != current_;
  current_ = lower;
  return changed;
}

bool InFlightLimit::answered(Time sent_at, Time now) {
  if (current_ == most_ || sent_at < changed_at_) return false;
  if (++answered_since_change_ < current_) return false;
  answered_since_change_ = 0;
  changed_at_ = now;
  ++current_;
  return true;
}

}  // namespace orvelle::sync
