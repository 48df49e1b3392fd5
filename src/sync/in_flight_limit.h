#pragma once

#include <chrono>
#include <cstddef>

// How many rows may be in flight at once while the service is asked to
// bear them. A "slow down" (429 or 503) halves the limit, never below one,
// but only once per round trip: the answers to requests sent before the
// last decrease do not lower it again, so a burst that meets every row in
// flight halves it once. It grows back by one per round trip acknowledged
// at the current limit: once as many requests as the limit, sent since it
// last changed while the rows in flight were within it, have been
// answered; never above `most`.
namespace orvelle::sync {

class InFlightLimit {
 public:
  using Time = std::chrono::steady_clock::time_point;

  // most: the rows the user allows in flight, at least 1.
  explicit InFlightLimit(std::size_t most);

  std::size_t current() const { return current_; }
  // The service asked a request sent at sent_at to slow down. Returns
  // whether the limit changed.
  bool slow_down(Time sent_at, Time now);
  // A request sent at sent_at, while the rows in flight were within the
  // limit, was answered without being asked to slow down. Returns whether
  // the limit changed.
  bool answered(Time sent_at, Time now);

 private:
  std::size_t most_;
  std::size_t current_;
  Time changed_at_{};
  Time lowered_at_{};
  std::size_t answered_since_change_ = 0;
};

}  // namespace orvelle::sync
