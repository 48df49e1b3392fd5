#include "console/pace_text.h"

#include <algorithm>
#include <cstdio>

namespace orvelle::console {

std::string clock_text(double span_seconds) {
  // Clamped so that an absurd estimate cannot overflow the conversion.
  const auto seconds = static_cast<long long>(std::clamp(span_seconds, 0.0, 1e12));
  char text[32];
  if (seconds < 3600) {
    std::snprintf(text, sizeof text, "%02lld:%02lld", seconds / 60, seconds % 60);
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60,
                  seconds % 60);
  }
  return text;
}

std::string rate_text(std::size_t done, double seconds) {
  if (seconds <= 0.0 || done == 0) return "?/s";
  const double rate = static_cast<double>(done) / seconds;
  char text[32];
  if (rate < 1.0) {
    // Slow steps read better as the time each one takes than as 0.01/s.
    std::snprintf(text, sizeof text, "%.1fs each", seconds / static_cast<double>(done));
  } else {
    std::snprintf(text, sizeof text, "%.*f/s", rate < 10.0 ? 2 : rate < 100.0 ? 1 : 0, rate);
  }
  return text;
}

}  // namespace orvelle::console
