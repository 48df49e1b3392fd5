#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "util/token_bucket.h"

namespace orvelle::service {

// The uploads of a client held together to one rate in bytes a second. The
// bytes of one bucket are shared out in equal parts among the uploads that
// wait for them, so that none is starved while another sends: an upload
// starved for long would look stalled to the service.
class UploadPace {
 public:
  using Clock = util::TokenBucket::Clock;

  // bytes_per_second: more than 0.
  UploadPace(std::uint64_t bytes_per_second, Clock::time_point now);

  // Shares what the bucket holds at now among `waiting` uploads: the
  // allowance of each, in the order the caller keeps them; all 0 while the
  // bucket holds too little to be worth waking them for. Bytes that do not
  // divide evenly go to each in turn over the calls.
  std::vector<std::uint64_t> share(std::size_t waiting, Clock::time_point now);
  // An allowance not spent goes back (an upload that ended before it).
  void give_back(std::uint64_t bytes);
  // When share will next hand out bytes to `waiting` uploads.
  Clock::time_point next_share(std::size_t waiting, Clock::time_point now) const;

  std::uint64_t bytes_per_second() const { return bytes_per_second_; }

 private:
  double worth_sharing(std::size_t waiting) const;

  std::uint64_t bytes_per_second_;
  util::TokenBucket bucket_;
  std::size_t turn_ = 0;
};

}  // namespace orvelle::service
