/*
 * Turns a time point into local time-of-day text by splitting off the microseconds, converting the
 * whole seconds to local time and formatting both.
 */
#include "sync/trace.h"

#include <cstdio>
#include <ctime>

namespace orvelle::sync {

std::string format_time_of_day(int hours, int minutes, int seconds, int microseconds) {
  char text[32];
  if (microseconds == 0) {
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", hours, minutes, seconds);
  } else {
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%06d", hours, minutes, seconds, microseconds);
  }
  return text;
}

std::string local_time_text(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  const auto since_epoch = when.time_since_epoch();
  // Rounds down, not toward zero, so micros is never negative: 0.25 s before the epoch gives -1 s
  // and 750000 microseconds.
  const auto whole = floor<seconds>(since_epoch);
  const auto micros = duration_cast<microseconds>(since_epoch - whole).count();
  const std::time_t t = system_clock::to_time_t(system_clock::time_point(whole));
  std::tm local{};
  localtime_r(&t, &local);
  return format_time_of_day(local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(micros));
}

}  // namespace orvelle::sync
