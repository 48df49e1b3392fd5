#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

// The values of --max-rate, --limit-rate and --max-duration as typed: each
// the value, or why the text is none (a usage error's reason).
namespace orvelle::cli {

template <typename Value>
using ValueOrReason = std::variant<Value, std::string>;

// Requests a second: a number above 0, with decimals if need be ("50",
// "0.5"), at most MOST_REQUESTS_PER_SECOND.
inline constexpr double MOST_REQUESTS_PER_SECOND = 1'000'000;
ValueOrReason<double> requests_per_second(std::string_view text);

// Bytes a second: a number with an optional K, M or G (either case) for 1,024
// bytes, 1,024 K and 1,024 M, as curl reads its rates ("10M", "512k",
// "1.5M"); whole bytes, at least 1 and at most 1,024 G.
ValueOrReason<std::uint64_t> bytes_per_second(std::string_view text);

// A time: seconds, or a number with s, m or h ("90", "90s", "15m", "1.5h"),
// above 0 and at most a year.
ValueOrReason<std::chrono::milliseconds> duration(std::string_view text);

}  // namespace orvelle::cli
