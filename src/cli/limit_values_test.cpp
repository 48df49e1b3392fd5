/*
 * Runs tables of typed texts through the three limit readers and compares each result with an
 * expected value, where an empty optional means a refusal. One shared helper turns the
 * value-or-reason result into that optional and checks the wording of refusals on the way.
 */
#include "cli/limit_values.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace orvelle::cli {
namespace {

// A refusal with the wrong wording fails the test but still returns nullopt, so the remaining
// cases run.
template <typename Value>
std::optional<Value> value_of(const ValueOrReason<Value>& parsed) {
  if (const Value* value = std::get_if<Value>(&parsed)) return *value;
  // Every refusal quotes the text it refuses.
  EXPECT_NE(std::get<std::string>(parsed).find("not \""), std::string::npos);
  return std::nullopt;
}

TEST(LimitValues, RequestsPerSecond) {
  // The limit itself passes and 1000000.5 does not; "2." and ".25" show that digits are needed on
  // one side of the point only.
  const std::vector<std::pair<std::string, std::optional<double>>> cases = {
      {"50", 50},       {"0.5", 0.5}, {"010", 10},  {"2.", 2},         {".25", 0.25},
      {"1000000", 1e6}, {"0", {}},    {"0.0", {}},  {"1000000.5", {}}, {"-5", {}},
      {"+5", {}},       {"1e2", {}},  {"0x10", {}}, {"inf", {}},       {"nan", {}},
      {"", {}},         {".", {}},    {"5 ", {}},   {"1.2.3", {}},     {"50/s", {}},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(value_of(requests_per_second(text)), expected);
  }
}

TEST(LimitValues, BytesPerSecondInPowersOf1024) {
  // "1.5" is rounded down to 1 byte, whereas "1.5M" is scaled first and keeps its fraction as 1536
  // K.
  const std::vector<std::pair<std::string, std::optional<std::uint64_t>>> cases = {
      {"1", 1},
      {"100", 100},
      {"1k", 1024},
      {"1K", 1024},
      {"10M", 10 * 1024 * 1024},
      {"10m", 10 * 1024 * 1024},
      {"1.5M", 1536 * 1024},
      {"2G", 2ull * 1024 * 1024 * 1024},
      {"1024G", 1024ull * 1024 * 1024 * 1024},
      {"1.5", 1},
      {"0", {}},
      {"0.5", {}},
      {"0K", {}},
      {"1025G", {}},
      {"99999999999999999999", {}},
      {"K", {}},
      {"10MB", {}},
      {"10T", {}},
      {"-1M", {}},
      {"1e3", {}},
      {"", {}},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(value_of(bytes_per_second(text)), expected);
  }
}

TEST(LimitValues, DurationInSecondsMinutesOrHours) {
  using std::chrono::milliseconds;
  // 8784 hours are 366 days, the longest time taken. Unit letters are lower case only, so "15M" is
  // refused, and "1h30m" loses its "m" but then fails at the "h".
  const std::vector<std::pair<std::string, std::optional<milliseconds>>> cases = {
      {"90", milliseconds{90'000}},
      {"90s", milliseconds{90'000}},
      {"15m", milliseconds{900'000}},
      {"1.5h", milliseconds{5'400'000}},
      {"0.25", milliseconds{250}},
      {"8784h", milliseconds{8784ll * 3600 * 1000}},
      {"8785h", {}},
      {"0", {}},
      {"0s", {}},
      {"0.0001", {}},
      {"s", {}},
      {"", {}},
      {"15M", {}},
      {"1d", {}},
      {"1h30m", {}},
      {"-5", {}},
      {"5 m", {}},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(value_of(duration(text)), expected);
  }
}

}  // namespace
}  // namespace orvelle::cli
