#include "console/stats_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvelle::console {
namespace {

std::tm at(int hour, int minute, int second) {
  std::tm time{};
  time.tm_year = 2026 - 1900;
  time.tm_mon = 11;
  time.tm_mday = 19;
  time.tm_hour = hour;
  time.tm_min = minute;
  time.tm_sec = second;
  return time;
}

TEST(StatsLine, TellsTheTimeTheRowsTheRateWhatIsLeftAndTheCounts) {
  struct Case {
    StatsFigures figures;
    std::string line;
  };
  const std::vector<Case> cases = {
      // Before the first row has ended nothing can be estimated.
      {{at(1, 58, 6), 0, 100, 2.0, 0, 0, 0, false},
       "2026-12-19 01:58:06  0/100 rows (0%)  ?/s  ? left  uploaded 0, skipped 0, failed 0"},
      {{at(23, 0, 0), 30, 100, 3.0, 27, 2, 1, false},
       "2026-12-19 23:00:00  30/100 rows (30%)  10.0/s  00:07 left  uploaded 27, skipped 2, "
       "failed 1"},
      // Hours left, and slow rows shown as the time each takes.
      {{at(2, 0, 0), 1, 10'000, 4.0, 1, 0, 0, false},
       "2026-12-19 02:00:00  1/10000 rows (0%)  4.0s each  11:06:36 left  uploaded 1, skipped 0, "
       "failed 0"},
      {{at(2, 0, 0), 5, 5, 1.0, 5, 0, 0, true},
       "2026-12-19 02:00:00  5/5 rows (100%)  5.00/s  00:00 left  would upload 5, skipped 0, "
       "failed 0"},
      {{at(2, 0, 0), 0, 0, 0.0, 0, 0, 0, false},
       "2026-12-19 02:00:00  0/0 rows (100%)  ?/s  00:00 left  uploaded 0, skipped 0, failed 0"},
  };
  for (const Case& c : cases) EXPECT_EQ(render_stats_line(c.figures), c.line);
}

}  // namespace
}  // namespace orvelle::console
