#include "sync/in_flight_limit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvelle::sync {
namespace {

// Each step: 's' the service asks to slow down, 'a' an acknowledged upload;
// the limit after every step.
struct Case {
  std::size_t most;
  std::string steps;
  std::vector<std::size_t> limits;
};

TEST(InFlightLimit, HalvesOnSlowDownAndGrowsBackByOnePerMostAcknowledged) {
  const std::vector<Case> cases = {
      {8, "s", {4}},
      {8, "sss", {4, 2, 1}},
      {8, "ssss", {4, 2, 1, 1}},
      {1, "sa", {1, 1}},
      {3, "s", {1}},
      // Back up by one after every three acknowledged uploads in a row.
      {3, "saaaaaa", {1, 1, 1, 2, 2, 2, 3}},
      // A slow-down in between starts the count again.
      {4, "saasaaaa", {2, 2, 2, 1, 1, 1, 1, 2}},
      // Never above the most.
      {2, "aaaa", {2, 2, 2, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.most) + " " + c.steps);
    InFlightLimit limit(c.most);
    EXPECT_EQ(limit.current(), c.most);
    std::vector<std::size_t> limits;
    for (const char step : c.steps) {
      const std::size_t before = limit.current();
      const bool changed = step == 's' ? limit.slow_down() : limit.acknowledged();
      EXPECT_EQ(changed, limit.current() != before);
      limits.push_back(limit.current());
    }
    EXPECT_EQ(limits, c.limits);
  }
}

}  // namespace
}  // namespace orvelle::sync
