#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "support/sandbox_run.h"
#include "support/temp_dir.h"

// The limits of a night's run, seen from the service's side: the requests
// a second that arrive, the images that arrive whole, and a run stopped at
// its time limit that the next one finishes.
namespace orvelle::test_support {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::UnorderedElementsAre;

std::vector<std::string> numbered_skus(const std::string& stem, std::size_t count) {
  std::vector<std::string> skus;
  for (std::size_t i = 0; i < count; ++i) skus.push_back(stem + std::to_string(i));
  return skus;
}

// Whatever the rows in flight, their retries and the sign-in: no second,
// wherever it starts, holds more requests than --max-rate, as they arrive.
TEST(Limits, NoSecondHoldsMoreRequestsThanMaxRate) {
  SandboxRun run;
  run.add_rows(numbered_skus("R-", 14));
  run.service().script_lookup("R-3", sandbox::Script().fail_first(1, 502));
  run.service().script_upload("103", sandbox::Script().fail_first(1, 503));
  const auto result = run.run({"--jobs", "8", "--max-rate", "10", "--verbose"});
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_THAT(result.out, HasSubstr("\n\tMax Rate             10 requests a second\n"));
  EXPECT_THAT(result.out, HasSubstr(": the requests are held to 10 a second\n"));

  std::vector<std::chrono::steady_clock::time_point> arrivals;
  for (const auto& request : run.service().requests()) arrivals.push_back(request.arrived);
  // Fourteen lookups and uploads, two retries and the sign-in's check.
  ASSERT_EQ(arrivals.size(), 31u);
  std::ranges::sort(arrivals);
  // The sandbox notes an arrival when its thread gets to it, which on a
  // loaded machine can be some milliseconds late for one request and not for
  // the next; a bucket that let one more through, or a rate a tenth too
  // high, brings eleven requests within about 910 ms.
  constexpr auto scheduling_slack = 50ms;
  for (std::size_t i = 0; i + 10 < arrivals.size(); ++i) {
    EXPECT_GE(arrivals[i + 10] - arrivals[i], 1s - scheduling_slack)
        << "requests " << i << " to " << i + 10 << " arrived within "
        << std::chrono::duration_cast<std::chrono::milliseconds>(arrivals[i + 10] - arrivals[i])
               .count()
        << " ms";
  }
}

// Uploads held back and let go again, several at once, each in many
// pieces: every image arrives whole, once, and as the file holds it.
TEST(Limits, ImagesSentAtALimitedRateArriveWhole) {
  SandboxRun run;
  run.add_rows(numbered_skus("B-", 6));
  std::map<std::string, std::string> images;
  for (std::size_t i = 0; i < 6; ++i) {
    std::string bytes(30'000 + i * 7'001, '\0');
    for (std::size_t at = 0; at < bytes.size(); ++at) {
      bytes[at] = static_cast<char>((at * 31 + i) % 251);
    }
    run.dir().write(std::to_string(i) + ".jpg", bytes);
    images["B-" + std::to_string(i)] = bytes;
  }
  const auto started = std::chrono::steady_clock::now();
  const auto result = run.run({"--jobs", "4", "--limit-rate", "256K", "--verbose"});
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_THAT(result.out, HasSubstr("\n\tLimit Rate           256K (262144 bytes a second)\n"));
  EXPECT_THAT(result.out, HasSubstr(" at a share of 262144 bytes a second: the uploads together "
                                    "are held to that rate\n"));

  const auto stored = run.service().images();
  ASSERT_EQ(stored.size(), 6u);
  std::size_t uploads = 0;
  for (const auto& request : run.service().requests()) uploads += request.method == "PATCH";
  EXPECT_EQ(uploads, 6u);
  for (std::size_t i = 0; i < 6; ++i) {
    const auto image = stored.find(std::to_string(100 + i));
    ASSERT_NE(image, stored.end()) << i;
    EXPECT_TRUE(image->second.bytes == images["B-" + std::to_string(i)]) << i;
  }
  // And at the rate: the images' 285,015 bytes, less the tenth of a
  // second's that may go out at once, take a second at 256K, however late
  // the sandbox gets to each.
  std::chrono::steady_clock::time_point last{};
  for (const auto& request : run.service().requests()) last = std::max(last, request.arrived);
  EXPECT_GE(last - started, 900ms);
}

// The time limit passes while rows are in flight: they end and are
// recorded, no row starts after it, the rest are reported not reached, and
// a run that resumes uploads just those.
TEST(Limits, MaxDurationLetsTheRowsInFlightEndAndTheNextRunFinishes) {
  SandboxRun run;
  run.add_rows(numbered_skus("D-", 6));
  for (const char* sku : {"D-0", "D-1"}) run.service().script_lookup(sku, delayed(1500ms));
  const auto first = run.run({"--jobs", "2", "--max-duration", "0.5s", "--report", "left.csv"});
  EXPECT_EQ(first.status, 5) << first.out << first.err;
  EXPECT_THAT(first.out, HasSubstr("\n\tMax Duration         0.5s\n"));
  EXPECT_THAT(first.out, HasSubstr("\n2 Images where uploaded on the system.\n"));
  EXPECT_THAT(first.out,
              HasSubstr("The run stopped at its time limit: 4 rows not started. Every upload so "
                        "far is recorded in products.csv.log; run again and answer \"r\" to "
                        "resume.\n"));
  // The two uploads go side by side: either may arrive, and be recorded,
  // first.
  EXPECT_THAT(run.logged_skus().value_or(std::vector<std::string>{}),
              UnorderedElementsAre("D-0", "D-1"));
  EXPECT_THAT(run.uploaded_skus(), UnorderedElementsAre("D-0", "D-1"));
  EXPECT_EQ(TempDir::read(run.dir() / "left.csv"),
            "sku,image,outcome,detail\n"
            "\"D-2\",\"2.jpg\",\"not_reached\",\"the run reached its time limit\"\n"
            "\"D-3\",\"3.jpg\",\"not_reached\",\"the run reached its time limit\"\n"
            "\"D-4\",\"4.jpg\",\"not_reached\",\"the run reached its time limit\"\n"
            "\"D-5\",\"5.jpg\",\"not_reached\",\"the run reached its time limit\"\n");

  const auto second = run.run({"--jobs", "2", "--resume"});
  EXPECT_EQ(second.status, 0) << second.out << second.err;
  EXPECT_THAT(second.out, HasSubstr("\n4 Images where uploaded on the system.\n"));
  EXPECT_THAT(second.out, Not(HasSubstr("time limit")));
  std::vector<std::string> uploaded = run.uploaded_skus();
  std::ranges::sort(uploaded);
  EXPECT_EQ(uploaded, run.skus());
}

// Every row started before the time limit: the run is whole, however long
// its last row takes past the limit, and the trace says nothing of it.
TEST(Limits, ARunWhoseRowsAllStartedBeforeItsTimeLimitEndsWhole) {
  SandboxRun run;
  run.add_rows(numbered_skus("W-", 2));
  run.service().script_lookup("W-1", delayed(1500ms));
  const auto result = run.run({"--max-duration", "0.5s", "--verbose"});
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_THAT(result.out, HasSubstr("\n2 Images where uploaded on the system.\n"));
  EXPECT_THAT(result.out, Not(HasSubstr("time limit")));
}

// A dry run stops at its time limit as well, and says so without a log
// to resume from.
TEST(Limits, DryRunStopsAtItsTimeLimit) {
  SandboxRun run;
  run.add_rows(numbered_skus("Y-", 3));
  run.service().script_lookup("Y-0", delayed(800ms));
  const auto result = run.run({"--dry-run", "--max-duration", "0.2"});
  EXPECT_EQ(result.status, 5) << result.out << result.err;
  EXPECT_THAT(result.out,
              HasSubstr("The dry run stopped at its time limit: 2 rows not looked up.\n"));
  EXPECT_EQ(run.lookup_count(), 1u);
}

}  // namespace
}  // namespace orvelle::test_support
