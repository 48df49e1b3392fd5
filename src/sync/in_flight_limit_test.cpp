/*
 * Runs tables of slow-down and answer steps through InFlightLimit and checks the limit after each
 * one. The times are made up rather than read from a clock, so that a request can be placed
 * exactly before or after a change of the limit.
 */
#include "sync/in_flight_limit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvelle::sync {
namespace {

using std::chrono::milliseconds;

// One thing the loop tells the limit: 's' the service asked a request to
// slow down, 'a' a request was answered; when that request was sent and
// when its answer came, in milliseconds; and the limit after it.
struct Step {
  char what;
  int sent;
  int now;
  std::size_t limit;
};

struct Case {
  const char* what;
  std::size_t most;
  std::vector<Step> steps;
};

TEST(InFlightLimit, HalvesOncePerRoundTripAndGrowsBackByOnePerRoundTrip) {
  // In the growth case 4 halves to 2 at 10. The answers to requests sent at 11 and 12 make a full
  // round of two, so the limit is 3 from 21 on. The one sent at 13 is too old to count, and those
  // sent at 22, 23 and 24 make the three that bring it to 4.
  const std::vector<Case> cases = {
      {"one slow-down halves", 8, {{'s', 0, 10, 4}}},
      {"a burst of one round trip halves once",
       64,
       {{'s', 0, 50, 32},
        {'s', 1, 51, 32},
        {'s', 2, 52, 32},
        {'s', 3, 53, 32},
        {'s', 4, 54, 32},
        {'s', 5, 55, 32}}},
      {"a request sent after the decrease may halve it again",
       8,
       {{'s', 0, 10, 4}, {'s', 9, 20, 4}, {'s', 11, 30, 2}, {'s', 31, 40, 1}, {'s', 41, 50, 1}}},
      {"one row in flight stays one", 1, {{'s', 0, 10, 1}, {'a', 20, 30, 1}}},
      {"grows by one per round trip at the current limit",
       4,
       {{'s', 0, 10, 2},
        {'a', 11, 20, 2},
        {'a', 12, 21, 3},
        {'a', 13, 22, 3},  // sent before the limit grew
        {'a', 22, 30, 3},
        {'a', 23, 31, 3},
        {'a', 24, 32, 4},
        {'a', 33, 40, 4}}},
      {"answers to requests sent before the decrease do not count",
       4,
       {{'s', 5, 10, 2}, {'a', 0, 11, 2}, {'a', 1, 12, 2}, {'a', 2, 13, 2}, {'a', 3, 14, 2}}},
      {"a slow-down in between starts the count again",
       8,
       {{'s', 0, 10, 4},
        {'a', 11, 20, 4},
        {'a', 12, 21, 4},
        {'s', 13, 22, 2},
        {'a', 23, 30, 2},
        {'a', 24, 31, 3}}},
      {"never above the most", 2, {{'a', 0, 10, 2}, {'a', 1, 11, 2}, {'a', 2, 12, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    InFlightLimit limit(c.most);
    EXPECT_EQ(limit.current(), c.most);
    const InFlightLimit::Time start{};
    for (const Step& step : c.steps) {
      SCOPED_TRACE(std::string(1, step.what) + " sent at " + std::to_string(step.sent));
      const std::size_t before = limit.current();
      // The limit's own times begin at the clock's epoch, so the steps are moved one second past
      // it.
      const InFlightLimit::Time sent = start + milliseconds(1000 + step.sent);
      const InFlightLimit::Time now = start + milliseconds(1000 + step.now);
      const bool changed =
          step.what == 's' ? limit.slow_down(sent, now) : limit.answered(sent, now);
      EXPECT_EQ(limit.current(), step.limit);
      // At a limit of 1 a slow-down changes nothing and has to return false.
      EXPECT_EQ(changed, limit.current() != before);
    }
  }
}

}  // namespace
}  // namespace orvelle::sync
