#include "util/token_bucket.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <vector>

namespace orvelle::util {
namespace {

using Clock = TokenBucket::Clock;
using std::chrono::milliseconds;

const Clock::time_point START{std::chrono::hours{1}};

Clock::time_point at(long long ms) { return START + milliseconds{ms}; }

TEST(TokenBucket, HandsOutItsDepthAtOnceThenRefillsAtItsRate) {
  struct Step {
    long long ms;
    double want;
    bool taken;
  };
  struct Case {
    const char* name;
    double per_second;
    double depth;
    std::vector<Step> steps;
  };
  const std::vector<Case> cases = {
      {"a burst takes the depth and no more",
       10,
       3,
       {{0, 1, true},
        {0, 1, true},
        {0, 1, true},
        {0, 1, false},
        {99, 1, false},
        {100, 1, true},
        {100, 1, false}}},
      {"an idle bucket fills to its depth only",
       10,
       2,
       {{0, 2, true}, {10'000, 1, true}, {10'000, 1, true}, {10'000, 1, false}}},
      {"more than the depth is never there",
       1000,
       5,
       {{0, 5, true}, {60'000, 6, false}, {60'000, 5, true}}},
      {"a depth of one spaces the tokens",
       50,
       1,
       {{0, 1, true}, {19, 1, false}, {20, 1, true}, {39, 1, false}, {40, 1, true}}},
      {"fractional rates", 0.5, 1, {{0, 1, true}, {1'999, 1, false}, {2'000, 1, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TokenBucket bucket(c.per_second, c.depth, START);
    for (const Step& step : c.steps) {
      SCOPED_TRACE(step.ms);
      EXPECT_EQ(bucket.take(step.want, at(step.ms)), step.taken);
    }
  }
}

TEST(TokenBucket, SaysWhenTokensWillBeThere) {
  TokenBucket bucket(4, 2, START);
  EXPECT_EQ(bucket.ready_at(2, at(0)), at(0));
  ASSERT_TRUE(bucket.take(2, at(0)));
  EXPECT_EQ(bucket.ready_at(1, at(0)), at(250));
  EXPECT_EQ(bucket.ready_at(2, at(100)), at(500));
  // Never more than the depth is waited for.
  EXPECT_EQ(bucket.ready_at(10, at(0)), at(500));
  EXPECT_EQ(bucket.ready_at(1, at(900)), at(900));
  // What is woken at ready_at finds its tokens.
  EXPECT_TRUE(bucket.take(1, bucket.ready_at(1, at(0))));
}

TEST(TokenBucket, TakesWholeTokensUpToWhatItHoldsAndTakesBackTheUnspent) {
  TokenBucket bucket(1000, 100, START);
  EXPECT_EQ(bucket.take_up_to(30, at(0)), 30);
  EXPECT_EQ(bucket.take_up_to(500, at(0)), 70);
  EXPECT_EQ(bucket.take_up_to(10, at(0)), 0);
  EXPECT_EQ(bucket.take_up_to(10, at(5)), 5);
  // 5.5 tokens after 5.5 ms: the half stays in the bucket.
  EXPECT_EQ(bucket.take_up_to(10, Clock::time_point(at(10) + std::chrono::microseconds{500})), 5);
  bucket.give_back(1000);
  EXPECT_EQ(bucket.available(at(10)), 100);
}

// Waiters that each take one token as soon as it is there, as the client's
// requests do: however many wait, no second holds more than the rate, and
// the rate is reached.
TEST(TokenBucket, ManyWaitersNeverPutMoreThanTheRateIntoOneSecond) {
  struct Case {
    double per_second;
    int waiters;
  };
  for (const Case c : {Case{50, 16}, Case{10, 1}, Case{10, 64}, Case{3, 5}, Case{0.5, 3}}) {
    SCOPED_TRACE(testing::Message() << c.per_second << " a second, " << c.waiters << " waiters");
    TokenBucket bucket(c.per_second, 1, START);
    std::vector<Clock::time_point> taken;
    std::deque<int> queue;
    for (int i = 0; i < c.waiters; ++i) queue.push_back(i);
    Clock::time_point now = START;
    const Clock::time_point end = START + std::chrono::seconds{20};
    while (now < end) {
      // The first waiter in the queue goes, then waits again at the back.
      if (bucket.take(1, now)) {
        taken.push_back(now);
        queue.push_back(queue.front());
        queue.pop_front();
      }
      now = bucket.ready_at(1, now);
    }
    const auto most = static_cast<std::size_t>(std::max(c.per_second, 1.0));
    for (std::size_t i = 0; i + most < taken.size(); ++i) {
      ASSERT_GE(taken[i + most] - taken[i], std::chrono::seconds{1}) << "from token " << i;
    }
    EXPECT_GE(static_cast<double>(taken.size()), c.per_second * 20);
  }
}

}  // namespace
}  // namespace orvelle::util
