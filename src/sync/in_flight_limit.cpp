/*
 * Halves the limit at once and regains it slowly, through one count that each slow-down clears.
 */
#include "sync/in_flight_limit.h"

#include <algorithm>

namespace orvelle::sync {

InFlightLimit::InFlightLimit(std::size_t most)
    : most_(std::max<std::size_t>(most, 1)), current_(most_) {}

bool InFlightLimit::slow_down() {
  acknowledged_in_a_row_ = 0;
  // Rounds down, but not below one: 5 gives 2, 1 stays 1.
  const std::size_t lower = std::max<std::size_t>(current_ / 2, 1);
  const bool changed = lower != current_;
  current_ = lower;
  return changed;
}

bool InFlightLimit::acknowledged() {
  if (current_ == most_) return false;
  // The threshold is most_, not the current limit.
  if (++acknowledged_in_a_row_ < most_) return false;
  acknowledged_in_a_row_ = 0;
  ++current_;
  return true;
}

}  // namespace orvelle::sync
