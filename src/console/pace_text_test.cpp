/*
 * Checks the two formatters against tables of input and exact text, chosen at the values where the
 * format changes.
 */
#include "console/pace_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvelle::console {
namespace {

TEST(PaceText, SpansUnderAnHourAsMinutesThenWithHours) {
  // Fractions are cut, not rounded, so 3599.9 stays below the hour form, and a negative span
  // counts as zero.
  const std::vector<std::pair<double, std::string>> cases = {
      {0, "00:00"},
      {59.9, "00:59"},
      {60, "01:00"},
      {3599.9, "59:59"},
      {3600, "1:00:00"},
      {3661, "1:01:01"},
      {100 * 3600.0, "100:00:00"},
      {-5, "00:00"},
  };
  for (const auto& [seconds, text] : cases) {
    SCOPED_TRACE(seconds);
    EXPECT_EQ(clock_text(seconds), text);
  }
}

TEST(PaceText, RatesWithFewerDecimalsAsTheyGrowAndSlowStepsAsTheTimeOfEach) {
  struct Case {
    std::size_t done;
    double seconds;
    std::string text;
  };
  // The unrounded rate picks the form: 99 in 100 s is 0.99 a second, so it shows 100/99 as 1.0s
  // each.
  const std::vector<Case> cases = {
      {0, 5, "?/s"},          {5, 0, "?/s"},       {1, 2, "2.0s each"},
      {99, 100, "1.0s each"}, {1, 1, "1.00/s"},    {999, 100, "9.99/s"},
      {10, 1, "10.0/s"},      {999, 10, "99.9/s"}, {100, 1, "100/s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.done << " in " << c.seconds << " s");
    EXPECT_EQ(rate_text(c.done, c.seconds), c.text);
  }
}

}  // namespace
}  // namespace orvelle::console
