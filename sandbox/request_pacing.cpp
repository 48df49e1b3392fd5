/*
 * Counts requests, each object under its own mutex: RateLimit against a quota per window,
 * InFlightGauge as a current number and its peak.
 */
#include "sandbox/request_pacing.h"

namespace orvelle::sandbox {

void RateLimit::set(std::size_t per_second) {
  std::lock_guard lock(mutex_);
  per_second_ = per_second;
  admitted_ = 0;
  window_start_ = {};
}

bool RateLimit::admit(std::chrono::steady_clock::time_point now) {
  std::lock_guard lock(mutex_);
  if (per_second_ == 0) return true;
  // A window opens with the first request after the last one ran out. At 2 a second, requests at
  // 0, 0.1 and 0.9 s get yes, yes, no; one at 1.0 s starts afresh.
  if (now - window_start_ >= std::chrono::seconds(1)) {
    window_start_ = now;
    admitted_ = 0;
  }
  if (admitted_ >= per_second_) return false;
  ++admitted_;
  return true;
}

void InFlightGauge::enter() {
  std::lock_guard lock(mutex_);
  ++now_;
  if (now_ > most_) most_ = now_;
}

void InFlightGauge::leave() {
  std::lock_guard lock(mutex_);
  --now_;
}

std::size_t InFlightGauge::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

std::size_t InFlightGauge::most() const {
  std::lock_guard lock(mutex_);
  return most_;
}

void InFlightGauge::reset_most() {
  std::lock_guard lock(mutex_);
  // Starts from now_, not 0, as requests still being served count towards the new peak.
  most_ = now_;
}

}  // namespace orvelle::sandbox
