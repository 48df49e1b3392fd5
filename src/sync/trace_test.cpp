#include "sync/trace.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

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

// Sets TZ for the test's life and puts the old value back.
class Zone {
 public:
  explicit Zone(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~Zone() {
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  Zone(const Zone&) = delete;
  Zone& operator=(const Zone&) = delete;

 private:
  std::optional<std::string> old_;
};

// Zones written as POSIX rules need no zone files; the sign is the other
// way round ("XYZ-5:45" is five hours and 45 minutes ahead of UTC).
TEST(TraceTime, IsTheLocalTimeOfTheZoneNotUtc) {
  using namespace std::chrono;
  const sys_time<microseconds> at = sys_days{2026y / 12 / 18} + 13h + 5min + 9s + 4200us;
  const sys_time<microseconds> late = sys_days{2026y / 12 / 18} + 23h + 30min;
  struct Case {
    const char* tz;
    sys_time<microseconds> when;
    const char* text;
  };
  const Case cases[] = {
      {"XYZ-5:45", at, "18:50:09.004200"},
      {"ABC+3", at, "10:05:09.004200"},
      {"XYZ-5:45", late, "05:15:00"},
      {"LHI-10:30", late, "10:00:00"},
      {"ABC+11", sys_days{2026y / 12 / 18} + 5h, "18:00:00"},
      // Summer time from the end of March to the end of October.
      {"CET-1CEST,M3.5.0,M10.5.0/3", sys_days{2026y / 7 / 1} + 12h, "14:00:00"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", sys_days{2026y / 12 / 1} + 12h, "13:00:00"},
  };
  for (const Case& c : cases) {
    Zone zone(c.tz);
    EXPECT_EQ(local_time_text(c.when), c.text) << c.tz;
  }
}

}  // namespace
}  // namespace orvelle::sync
