#include "util/token_bucket.h"

#include <algorithm>
#include <cmath>

namespace orvelle::util {

TokenBucket::TokenBucket(double per_second, double depth, Clock::time_point now)
    : per_second_(per_second), depth_(depth), tokens_(depth), filled_at_(now) {}

void TokenBucket::refill(Clock::time_point now) {
  if (now <= filled_at_) return;
  const double seconds = std::chrono::duration<double>(now - filled_at_).count();
  tokens_ = std::min(depth_, tokens_ + seconds * per_second_);
  filled_at_ = now;
}

double TokenBucket::available(Clock::time_point now) {
  refill(now);
  return tokens_;
}

bool TokenBucket::take(double count, Clock::time_point now) {
  refill(now);
  if (tokens_ < count) return false;
  tokens_ -= count;
  return true;
}

double TokenBucket::take_up_to(double count, Clock::time_point now) {
  refill(now);
  const double taken = std::min(count, std::floor(tokens_));
  if (taken <= 0) return 0;
  tokens_ -= taken;
  return taken;
}

void TokenBucket::give_back(double count) { tokens_ = std::min(depth_, tokens_ + count); }

TokenBucket::Clock::time_point TokenBucket::ready_at(double count, Clock::time_point now) const {
  const double missing = std::min(count, depth_) - tokens_;
  if (missing <= 0) return now;
  // Rounded up: a waiter woken a hair early would find too few and sleep
  // again for nothing.
  const auto wait =
      std::chrono::ceil<Clock::duration>(std::chrono::duration<double>(missing / per_second_));
  return std::max(filled_at_ + wait, now);
}

}  // namespace orvelle::util
