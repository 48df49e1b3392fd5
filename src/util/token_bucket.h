#pragma once

#include <chrono>

namespace orvelle::util {

// A bucket of tokens that fills at a steady rate up to its depth: whoever
// takes tokens may go, whoever finds too few waits until ready_at. Tokens
// are counted in whatever unit the caller spends (requests, bytes). Time is
// passed in, so that tests can step it; the times given must not go back.
class TokenBucket {
 public:
  using Clock = std::chrono::steady_clock;

  // Fills at per_second tokens a second (more than 0) up to depth (more
  // than 0), and is full at `now`.
  TokenBucket(double per_second, double depth, Clock::time_point now);

  // The tokens in the bucket at `now`.
  double available(Clock::time_point now);
  // Takes count tokens if the bucket holds them at `now`; returns whether it
  // did.
  bool take(double count, Clock::time_point now);
  // Takes what the bucket holds at `now`, at most count, in whole tokens.
  double take_up_to(double count, Clock::time_point now);
  // Tokens taken and not spent go back, up to the depth.
  void give_back(double count);
  // When the bucket will hold count tokens (at most its depth), if nobody
  // takes any meanwhile: `now` when it holds them already.
  Clock::time_point ready_at(double count, Clock::time_point now) const;

  double depth() const { return depth_; }
  double per_second() const { return per_second_; }

 private:
  void refill(Clock::time_point now);

  double per_second_;
  double depth_;
  double tokens_;
  Clock::time_point filled_at_;
};

}  // namespace orvelle::util
