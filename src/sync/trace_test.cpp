#include "sync/trace.h"

#include <gtest/gtest.h>

namespace orvelle::sync {
namespace {

TEST(TraceTime, WritesMicrosecondsUnlessZero) {
  EXPECT_EQ(format_time_of_day(13, 5, 9, 4200), "13:05:09.004200");
  EXPECT_EQ(format_time_of_day(12, 0, 5, 0), "12:00:05");
  EXPECT_EQ(format_time_of_day(0, 0, 0, 1), "00:00:00.000001");
  EXPECT_EQ(format_time_of_day(23, 59, 59, 999999), "23:59:59.999999");
}

TEST(TraceTime, UsesTheLocalClock) {
  setenv("TZ", "UTC", 1);
  tzset();
  using namespace std::chrono;
  const sys_time<microseconds> at = sys_days{2026y / 12 / 18} + 13h + 5min + 9s + 4200us;
  EXPECT_EQ(local_time_text(at), "13:05:09.004200");
  EXPECT_EQ(local_time_text(sys_days{2026y / 12 / 18} + 12h + 5s), "12:00:05");
}

}  // namespace
}  // namespace orvelle::sync
