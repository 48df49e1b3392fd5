/*
 * Turns the typed text of three command-line limits into a number, or into a sentence saying what
 * was wanted and quoting the text. Each public function strips a unit letter if it takes one,
 * passes the rest to one strict decimal reader, then checks the scaled value against its range.
 * Nothing is thrown, and no state is kept between calls.
 */
#include "cli/limit_values.h"

#include <charconv>
#include <cmath>
#include <optional>

namespace orvelle::cli {
namespace {

// Digits with at most one decimal point among them, read in base ten; none
// for anything else (signs, exponents, "inf", hexadecimal), which the
// library's reader would take.
std::optional<double> decimal(std::string_view text) {
  bool digit_seen = false;
  bool point_seen = false;
  for (const char c : text) {
    if (c >= '0' && c <= '9') {
      digit_seen = true;
    } else if (c == '.' && !point_seen) {
      point_seen = true;
    } else {
      return std::nullopt;
    }
  }
  // Without this, "." and the empty text would pass the loop, as neither holds a refused
  // character.
  if (!digit_seen) return std::nullopt;
  double value = 0;
  const auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
  // A run of digits too long for a double fails here with a range error.
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

}  // namespace

ValueOrReason<double> requests_per_second(std::string_view text) {
  const std::optional<double> value = decimal(text);
  if (!value || *value <= 0 || *value > MOST_REQUESTS_PER_SECOND) {
    return "a number of requests a second above 0 and at most 1000000 is wanted (50, 0.5), not " +
           quoted(text);
  }
  return *value;
}

ValueOrReason<std::uint64_t> bytes_per_second(std::string_view text) {
  double unit = 1;
  std::string_view number = text;
  if (!text.empty()) {
    switch (text.back()) {
      case 'k':
      case 'K':
        unit = 1024.0;
        break;
      case 'm':
      case 'M':
        unit = 1024.0 * 1024;
        break;
      case 'g':
      case 'G':
        unit = 1024.0 * 1024 * 1024;
        break;
      default:
        break;
    }
    // The unit exceeds 1 only if a letter matched. "10MB" matches none, stays whole and is refused
    // at its "M"; "K" alone leaves an empty number, refused too.
    if (unit > 1) number.remove_suffix(1);
  }
  const std::optional<double> value = decimal(number);
  // Up to 1,024 G: far past any link, and exact in a double.
  constexpr double most = 1024.0 * 1024 * 1024 * 1024;
  // The lower bound applies after scaling and rounding down: "0.5" gives 0 and is refused, while
  // "0.5K" gives 512.
  if (!value || std::floor(*value * unit) < 1 || *value * unit > most) {
    return "a rate in bytes a second is wanted, at least 1 and at most 1024G, with K, M or G "
           "for powers of 1024 (10M, 512K), not " +
           quoted(text);
  }
  return static_cast<std::uint64_t>(std::floor(*value * unit));
}

ValueOrReason<std::chrono::milliseconds> duration(std::string_view text) {
  double unit = 1;
  std::string_view number = text;
  if (!text.empty()) {
    switch (text.back()) {
      case 's':
        unit = 1;
        // Stripped here, since a unit of 1 cannot tell "90s" from "90".
        number.remove_suffix(1);
        break;
      case 'm':
        unit = 60;
        number.remove_suffix(1);
        break;
      case 'h':
        unit = 3600;
        number.remove_suffix(1);
        break;
      default:
        break;
    }
  }
  const std::optional<double> value = decimal(number);
  constexpr double year = 366.0 * 24 * 3600;
  // The year bound comes before the rounding, so llround gets only values that fit. "0.0001" is
  // 0.1 ms, rounds to 0 and is refused.
  if (!value || *value <= 0 || *value * unit > year || std::llround(*value * unit * 1000) < 1) {
    return "a time above 0 is wanted, in seconds or with s, m or h (90, 90s, 15m, 1.5h), at "
           "most a year, not " +
           quoted(text);
  }
  return std::chrono::milliseconds(std::llround(*value * unit * 1000));
}

}  // namespace orvelle::cli
