#include "service/upload_pace.h"

#include <algorithm>
#include <cmath>

namespace orvelle::service {
namespace {

// The bucket holds a tenth of a second's bytes: a burst after a pause stays
// small beside the rate, and the uploads are woken about ten times a second
// at most rates, rather than for every few bytes.
constexpr double DEPTH_SECONDS = 0.1;
// What each waiting upload is to get at least when it is woken, as far as
// the bucket holds it: about one buffer of libcurl's.
constexpr double LEAST_SHARE = 64 * 1024;

}  // namespace

UploadPace::UploadPace(std::uint64_t bytes_per_second, Clock::time_point now)
    : bytes_per_second_(bytes_per_second),
      bucket_(static_cast<double>(bytes_per_second),
              std::max(1.0, std::floor(static_cast<double>(bytes_per_second) * DEPTH_SECONDS)),
              now) {}

double UploadPace::worth_sharing(std::size_t waiting) const {
  return std::min(bucket_.depth(), std::max(1.0, static_cast<double>(waiting) * LEAST_SHARE));
}

std::vector<std::uint64_t> UploadPace::share(std::size_t waiting, Clock::time_point now) {
  std::vector<std::uint64_t> allowances(waiting, 0);
  if (waiting == 0 || bucket_.available(now) < worth_sharing(waiting)) return allowances;
  const auto bytes = static_cast<std::uint64_t>(bucket_.take_up_to(bucket_.depth(), now));
  const std::uint64_t each = bytes / waiting;
  const std::uint64_t rest = bytes % waiting;
  turn_ %= waiting;
  for (std::size_t i = 0; i < waiting; ++i) {
    const std::size_t place = (i + waiting - turn_) % waiting;
    allowances[i] = each + (place < rest ? 1 : 0);
  }
  turn_ = (turn_ + static_cast<std::size_t>(rest)) % waiting;
  return allowances;
}

void UploadPace::give_back(std::uint64_t bytes) { bucket_.give_back(static_cast<double>(bytes)); }

UploadPace::Clock::time_point UploadPace::next_share(std::size_t waiting,
                                                     Clock::time_point now) const {
  return bucket_.ready_at(worth_sharing(waiting), now);
}

}  // namespace orvelle::service
