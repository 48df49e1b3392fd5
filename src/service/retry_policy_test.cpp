#include "service/retry_policy.h"

#include <gtest/gtest.h>

namespace orvelle::service {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(RetryPolicy, WaitsAsScheduledUnlessTheServiceSaysHowLong) {
  const ClientSettings settings;  // the production waits
  EXPECT_EQ(retry_wait(settings, 0, seconds(0)), milliseconds(500));
  EXPECT_EQ(retry_wait(settings, 1, seconds(0)), milliseconds(1000));
  EXPECT_EQ(retry_wait(settings, 2, seconds(0)), milliseconds(2000));
  EXPECT_EQ(retry_wait(settings, 0, seconds(7)), milliseconds(7000));
  // An hour is cut to the default max_retry_after, 30 seconds.
  EXPECT_EQ(retry_wait(settings, 0, seconds(3600)), milliseconds(30000));
}

TEST(RetryPolicy, RetryAfterIsClampedBeforeItIsConverted) {
  const auto now =
      std::chrono::system_clock::from_time_t(1'800'000'000);  // 2027-01-15 08:00:00 UTC
  const milliseconds cap(30'000);
  // With this cap most_seconds is 31, so "31" is converted to 31000 ms and cut by the final
  // minimum, while the longer numbers exceed it and return the cap without being converted. "1e9",
  // "12abc" and "0x10" start with a digit and therefore never reach the date parser.
  const std::pair<const char*, milliseconds> cases[] = {
      {"7", milliseconds(7000)},
      {" 7 ", milliseconds(7000)},
      {"30", milliseconds(30'000)},
      {"31", cap},
      {"9223372036854775807", cap},
      {"99999999999999999999999999999999", cap},
      {"0", milliseconds(0)},
      {"-1", milliseconds(0)},
      {"-9223372036854775808", milliseconds(0)},
      {"+5", milliseconds(0)},
      {"1.5", milliseconds(2000)},
      {"2.0", milliseconds(2000)},
      {"0.001", milliseconds(1000)},
      {"1.", milliseconds(0)},
      {".5", milliseconds(0)},
      {"1e9", milliseconds(0)},
      {"12abc", milliseconds(0)},
      {"0x10", milliseconds(0)},
      {"soon", milliseconds(0)},
      {"", milliseconds(0)},
      {"Fri, 15 Jan 2027 08:00:10 GMT", milliseconds(10'000)},
      {"Fri, 15 Jan 2027 09:00:00 GMT", cap},
      {"Fri, 15 Jan 2027 07:59:00 GMT", milliseconds(0)},
  };
  for (const auto& [value, wait] : cases) {
    EXPECT_EQ(retry_after_wait(value, cap, now), wait) << '"' << value << '"';
  }
  // A cap below a second, as the tests' clients have.
  EXPECT_EQ(retry_after_wait("9223372036854775807", milliseconds(1), now), milliseconds(1));
  EXPECT_EQ(retry_after_wait("1", milliseconds(1), now), milliseconds(1));
}

TEST(RetryPolicy, ShowsWaitsInSeconds) {
  EXPECT_EQ(seconds_text(milliseconds(500)), "0.5 s");
  EXPECT_EQ(seconds_text(milliseconds(2000)), "2 s");
  EXPECT_EQ(seconds_text(milliseconds(50)), "0.05 s");
  EXPECT_EQ(seconds_text(milliseconds(30001)), "30.001 s");
}

}  // namespace
}  // namespace orvelle::service
