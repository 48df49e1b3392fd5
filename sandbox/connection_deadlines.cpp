// A connection's deadlines: one timer, whose every new use replaces the
// last, so that a handler that fires late finds itself outdated.
#include <algorithm>

#include "sandbox/served_connection.h"

namespace orvelle::sandbox::front {
namespace {

// When a deadline has cancelled a read whose data was on its way already,
// how long the read may take to notice before the connection is closed.
constexpr std::chrono::seconds CANCEL_GRACE{1};

}  // namespace

Clock::time_point body_deadline(const ServiceLimits& limits, Clock::time_point request_start,
                                std::optional<std::uint64_t> announced, std::size_t received,
                                Clock::time_point now) {
  const std::uint64_t bytes = std::max<std::uint64_t>(announced.value_or(0), received);
  const auto at_rate = std::chrono::milliseconds(bytes * 1000 / limits.min_body_rate);
  return std::min(request_start + limits.request_deadline + at_rate, now + limits.io_timeout);
}

void ServedConnection::schedule(Clock::time_point at, std::function<void()> then) {
  const std::uint64_t generation = ++generation_;
  timer_.expires_at(at);
  timer_.async_wait(
      [self = shared_from_this(), generation, then = std::move(then)](error_code error) {
        if (error || generation != self->generation_ || self->closed_) return;
        then();
      });
}

void ServedConnection::disarm() {
  ++generation_;
  timer_.cancel();
}

// Past the deadline the connection is closed.
void ServedConnection::arm_closing(Clock::time_point at) {
  expired_ = false;
  schedule(at, [this] { close(false); });
}

// Past the deadline the reads are cancelled, so that their handler sees
// expired_ and answers 408; a read that misses the cancellation gets
// CANCEL_GRACE, then the connection is closed.
void ServedConnection::arm_answering(Clock::time_point at) {
  expired_ = false;
  schedule(at, [this] {
    error_code ignored;
    socket().cancel(ignored);
    schedule(Clock::now() + CANCEL_GRACE, [this] { close(false); });
    expired_ = true;
  });
}

void ServedConnection::arm_body_deadline(std::size_t received) {
  arm_answering(
      body_deadline(limits_, request_start_, head_.content_length, received, Clock::now()));
}

}  // namespace orvelle::sandbox::front
