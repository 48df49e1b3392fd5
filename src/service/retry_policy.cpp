#include "service/retry_policy.h"

#include <algorithm>
#include <thread>

namespace orvelle::service {

bool is_transient_status(long status) {
  return status == 429 || status == 502 || status == 503 || status == 504;
}

std::chrono::milliseconds retry_wait(const ClientSettings& settings, std::size_t retry,
                                     std::chrono::seconds retry_after) {
  if (retry_after > std::chrono::seconds::zero()) {
    return std::min<std::chrono::milliseconds>(retry_after, settings.max_retry_after);
  }
  if (retry < settings.retry_waits.size()) return settings.retry_waits[retry];
  return settings.retry_waits.empty() ? std::chrono::milliseconds::zero()
                                      : settings.retry_waits.back();
}

bool wait_unless_cancelled(std::chrono::milliseconds duration,
                           const std::function<bool()>& cancel_requested) {
  // Short enough that Ctrl-C feels immediate.
  constexpr std::chrono::milliseconds SLICE{20};
  const auto until = std::chrono::steady_clock::now() + duration;
  for (;;) {
    if (cancel_requested && cancel_requested()) return false;
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) return true;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(until - now, SLICE));
  }
}

std::string seconds_text(std::chrono::milliseconds duration) {
  const auto ms = duration.count();
  std::string text = std::to_string(ms / 1000);
  if (const auto fraction = ms % 1000; fraction != 0) {
    std::string digits = std::to_string(1000 + fraction).substr(1);
    while (digits.back() == '0') digits.pop_back();
    text += "." + digits;
  }
  return text + " s";
}

}  // namespace orvelle::service
