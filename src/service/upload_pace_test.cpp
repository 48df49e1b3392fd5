#include "service/upload_pace.h"

#include <gtest/gtest.h>

#include <numeric>

namespace orvelle::service {
namespace {

using Clock = UploadPace::Clock;
using std::chrono::milliseconds;

const Clock::time_point START{std::chrono::hours{1}};

std::uint64_t sum(const std::vector<std::uint64_t>& allowances) {
  return std::accumulate(allowances.begin(), allowances.end(), std::uint64_t{0});
}

TEST(UploadPace, SharesTheBucketEquallyAndTheRestInTurn) {
  // A tenth of a second's bytes: 1,000 of 10,000 a second.
  UploadPace pace(10'000, START);
  EXPECT_EQ(pace.share(3, START), (std::vector<std::uint64_t>{334, 333, 333}));
  EXPECT_EQ(sum(pace.share(3, START)), 0u);
  EXPECT_EQ(pace.share(3, START + milliseconds{100}), (std::vector<std::uint64_t>{333, 334, 333}));
  EXPECT_EQ(pace.share(3, START + milliseconds{200}), (std::vector<std::uint64_t>{333, 333, 334}));
  // Unspent bytes come back for the next share, but no more than the
  // bucket holds; too few are worth no wake.
  pace.give_back(400);
  EXPECT_EQ(sum(pace.share(2, START + milliseconds{200})), 0u);
  pace.give_back(5000);
  EXPECT_EQ(pace.share(2, START + milliseconds{200}), (std::vector<std::uint64_t>{500, 500}));
}

TEST(UploadPace, WakesNobodyForCrumbsButForTheLeastShareOrAFullBucket) {
  // 10 MiB a second: a bucket of 1 MiB, woken at 64 KiB a waiting upload.
  const std::uint64_t rate = 10 * 1024 * 1024;
  UploadPace pace(rate, START);
  EXPECT_EQ(sum(pace.share(4, START)), 1024u * 1024);
  EXPECT_EQ(pace.next_share(4, START), START + milliseconds{25});
  EXPECT_EQ(sum(pace.share(4, START + milliseconds{24})), 0u);
  EXPECT_GE(sum(pace.share(4, START + milliseconds{25})), 4u * 64 * 1024);
  // Sixty-four waiting want 4 MiB: a full bucket is enough.
  EXPECT_EQ(pace.next_share(64, START + milliseconds{25}), START + milliseconds{125});
}

TEST(UploadPace, HandsOutTheRateOverTimeHoweverManyWaitAndHoweverSmall) {
  struct Case {
    std::uint64_t rate;
    std::size_t waiting;
  };
  for (const Case c : {Case{1, 1}, Case{3, 5}, Case{1000, 7}, Case{10 * 1024 * 1024, 8},
                       Case{1024 * 1024 * 1024, 64}}) {
    SCOPED_TRACE(testing::Message() << c.rate << " bytes a second, " << c.waiting << " waiting");
    UploadPace pace(c.rate, START);
    std::vector<std::uint64_t> got(c.waiting, 0);
    Clock::time_point now = START;
    const Clock::time_point end = START + std::chrono::seconds{10};
    while (now <= end) {
      const std::vector<std::uint64_t> allowances = pace.share(c.waiting, now);
      for (std::size_t i = 0; i < c.waiting; ++i) got[i] += allowances[i];
      now = std::max(pace.next_share(c.waiting, now), now + std::chrono::microseconds{1});
    }
    const std::uint64_t total = sum(got);
    // The first tenth of a second's bytes are there at the start.
    const double depth = std::max(1.0, static_cast<double>(c.rate / 10));
    EXPECT_LE(static_cast<double>(total), static_cast<double>(c.rate) * 10 + depth + 1);
    EXPECT_GE(static_cast<double>(total), static_cast<double>(c.rate) * 10 * 0.99);
    const auto [fewest, most] = std::minmax_element(got.begin(), got.end());
    EXPECT_LE(*most - *fewest, std::max<std::uint64_t>(total / c.waiting / 100, 1));
  }
}

}  // namespace
}  // namespace orvelle::service
