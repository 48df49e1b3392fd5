#include "service/retry_policy.h"

#include <curl/curl.h>

#include <algorithm>
#include <ctime>
#include <optional>

namespace orvelle::service {

bool is_transient_status(long status) {
  return status == 429 || status == 502 || status == 503 || status == 504;
}

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Whole seconds, at most most_seconds + 1 (enough to tell "past the cap"),
// for digits with an optional fraction; nothing for any other text.
std::optional<long long> delay_seconds(std::string_view text, long long most_seconds) {
  const std::size_t point = text.find('.');
  const std::string_view whole = text.substr(0, point);
  const std::string_view fraction =
      point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
  if (whole.empty() || !std::ranges::all_of(whole, is_digit)) return std::nullopt;
  if (point != std::string_view::npos &&
      (fraction.empty() || !std::ranges::all_of(fraction, is_digit))) {
    return std::nullopt;
  }
  long long seconds = 0;
  for (const char digit : whole) {
    // Clamping at each digit keeps the next multiplication by ten small, however long the text is.
    // With most_seconds at 31, "9999" runs 9, 32, 32, 32.
    seconds = std::min(seconds * 10 + (digit - '0'), most_seconds + 1);
  }
  // Waiting less than asked would only be answered with another refusal.
  if (fraction.find_first_not_of('0') != std::string_view::npos) ++seconds;
  return seconds;
}

}  // namespace

std::chrono::milliseconds retry_after_wait(std::string_view value, std::chrono::milliseconds cap,
                                           std::chrono::system_clock::time_point now) {
  constexpr std::string_view SPACE = " \t";
  const std::size_t first = value.find_first_not_of(SPACE);
  // Past this check the text has at least one character, which the calls to text.front() below
  // rely on.
  if (first == std::string_view::npos || cap <= std::chrono::milliseconds::zero()) return {};
  const std::string_view text = value.substr(first, value.find_last_not_of(SPACE) - first + 1);

  // The extra second covers a cap that is no whole number of seconds. A cap of 1 ms gives 1 here,
  // so "1" is still converted to 1000 ms and then cut to 1 ms by the last line.
  const long long most_seconds = cap.count() / 1000 + 1;
  long long seconds = 0;
  if (const auto delay = delay_seconds(text, most_seconds)) {
    seconds = *delay;
  } else if (is_digit(text.front()) || text.front() == '-' || text.front() == '+') {
    return {};  // a number of another form: negative, signed, exponent, trailing text
  } else {
    // curl_getdate reads up to a terminating null, which a string_view does not promise, hence the
    // copy.
    const std::string date(text);
    const std::time_t then = curl_getdate(date.c_str(), nullptr);
    if (then == -1) return {};
    const std::time_t at = std::chrono::system_clock::to_time_t(now);
    if (then <= at) return {};
    seconds = std::min<long long>(static_cast<long long>(then - at), most_seconds + 1);
  }
  if (seconds <= 0) return {};
  if (seconds > most_seconds) return cap;
  return std::min(std::chrono::milliseconds(seconds * 1000), cap);
}

std::chrono::milliseconds retry_wait(const ClientSettings& settings, std::size_t retry,
                                     std::chrono::milliseconds retry_after) {
  if (retry_after > std::chrono::milliseconds::zero()) {
    return std::min(retry_after, settings.max_retry_after);
  }
  // Retries past the end of the schedule repeat its last wait, and an empty schedule means no
  // wait.
  if (retry < settings.retry_waits.size()) return settings.retry_waits[retry];
  return settings.retry_waits.empty() ? std::chrono::milliseconds::zero()
                                      : settings.retry_waits.back();
}

std::string seconds_text(std::chrono::milliseconds duration) {
  const auto ms = duration.count();
  std::string text = std::to_string(ms / 1000);
  if (const auto fraction = ms % 1000; fraction != 0) {
    // Adding 1000 keeps the leading zeros: 50 gives "1050", then "050", and trimming leaves "05".
    // The fraction is not zero here, so the trimming stops at a digit.
    std::string digits = std::to_string(1000 + fraction).substr(1);
    while (digits.back() == '0') digits.pop_back();
    text += "." + digits;
  }
  return text + " s";
}

}  // namespace orvelle::service
