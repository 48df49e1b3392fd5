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
  EXPECT_EQ(retry_wait(settings, 0, seconds(3600)), milliseconds(30000));
}

TEST(RetryPolicy, ShowsWaitsInSeconds) {
  EXPECT_EQ(seconds_text(milliseconds(500)), "0.5 s");
  EXPECT_EQ(seconds_text(milliseconds(2000)), "2 s");
  EXPECT_EQ(seconds_text(milliseconds(50)), "0.05 s");
  EXPECT_EQ(seconds_text(milliseconds(30001)), "30.001 s");
}

TEST(RetryPolicy, WaitStopsAtTheCancelRequest) {
  int polls = 0;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(wait_unless_cancelled(seconds(30), [&] { return ++polls == 3; }));
  EXPECT_LT(std::chrono::steady_clock::now() - start, seconds(5));
  EXPECT_TRUE(wait_unless_cancelled(milliseconds(1), {}));
}

}  // namespace
}  // namespace orvelle::service
