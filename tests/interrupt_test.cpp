#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/sandbox_run.h"

// A run of many rows interrupted at moments spread over its length, each
// followed by a resumed run: whatever the moment, the log never claims an
// upload that the service did not acknowledge, and the resumed run uploads
// the rest, repeating at most the one upload in flight at the interrupt.
namespace orvelle::test_support {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

constexpr std::size_t ROWS = 50;
constexpr auto SLOWDOWN = 8ms;
constexpr int MOMENTS = 20;
// Moments are drawn from this seed, so every run of the test meets the same
// ones.
constexpr std::mt19937::result_type SEED = 20'611;

// The interrupt comes once the service has received a number of requests
// (the token check, then a lookup and an upload per row), and a little
// later still: during the service's slowdown or just after it answered.
struct Moment {
  std::size_t requests;
  std::chrono::microseconds later;
};

Moment moment(int index) {
  std::mt19937 random(SEED);
  std::uniform_int_distribution<std::size_t> requests(1, 1 + 2 * ROWS);
  std::uniform_int_distribution<long> later(0, std::chrono::microseconds(SLOWDOWN).count() * 3 / 2);
  Moment chosen{};
  for (int i = 0; i <= index; ++i) {
    chosen = {requests(random), std::chrono::microseconds(later(random))};
  }
  return chosen;
}

std::vector<std::string> many_skus() {
  std::vector<std::string> skus;
  for (std::size_t i = 0; i < ROWS; ++i) skus.push_back("SKU-" + std::to_string(i));
  return skus;
}

// Stops the run with signal_number at the moment of that index, checks what
// is left, resumes and checks the end result.
void stop_and_resume(int index, int signal_number) {
  const Moment at = moment(index);
  SCOPED_TRACE("interrupted after request " + std::to_string(at.requests) + " and " +
               std::to_string(at.later.count()) + " us");
  SandboxRun run;
  const auto skus = many_skus();
  run.add_rows(skus);
  run.service().set_slowdown(SLOWDOWN);

  ChildProcess child(run.command(), "", run.dir().path());
  ASSERT_TRUE(eventually([&] { return run.service().request_count() >= at.requests; }, 60s));
  std::this_thread::sleep_for(at.later);
  child.send_signal(signal_number);
  const auto interrupted = child.wait();

  // On a slow machine the run may have finished before the signal came.
  if (interrupted.status != 0 && signal_number == SIGKILL) {
    EXPECT_EQ(interrupted.status, 128 + SIGKILL);
  } else if (interrupted.status != 0) {
    EXPECT_EQ(interrupted.status, 1) << interrupted.out;
  }
  const auto log = run.logged_skus();
  if (interrupted.status == 1) {
    // Once the log is open, the run tells what it holds and how to go on.
    const std::string told =
        log ? std::to_string(log->size()) + (log->size() == 1 ? " upload is" : " uploads are") +
                  " recorded in products.csv.log; run again and answer \"r\" to resume.\n"
            : "";
    EXPECT_EQ(interrupted.err, told + "Aborted!\n");
  }
  const auto log_path = run.dir() / "products.csv.log";
  // An interrupt during the sign-in leaves no log at all; a kill may also
  // come between creating the file and its first write.
  const bool no_log = !std::filesystem::exists(log_path) ||
                      (signal_number == SIGKILL && std::filesystem::file_size(log_path) == 0);
  ASSERT_TRUE(log || no_log) << run.log_text();
  const std::vector<std::string> logged = log.value_or(std::vector<std::string>{});
  ASSERT_LE(logged.size(), skus.size());
  EXPECT_TRUE(std::equal(logged.begin(), logged.end(), skus.begin())) << "not in upload order";
  // Acknowledged: everything logged, and perhaps the upload in flight.
  const auto acknowledged = run.acknowledged_skus();
  ASSERT_GE(acknowledged.size(), logged.size());
  EXPECT_TRUE(std::equal(logged.begin(), logged.end(), acknowledged.begin()));
  ASSERT_LE(acknowledged.size(), logged.size() + 1);
  if (acknowledged.size() > logged.size()) {
    EXPECT_EQ(acknowledged.back(), skus[logged.size()]);
  }

  const auto resumed = run.run({}, "r\n");
  EXPECT_EQ(resumed.status, 0) << resumed.out << resumed.err;
  if (log) {
    EXPECT_THAT(resumed.out, HasSubstr("Continue uploading using the logfile"));
  }
  EXPECT_EQ(run.logged_skus(), skus);
  std::map<std::string, int> uploads;
  for (const auto& sku : run.acknowledged_skus()) ++uploads[sku];
  for (const auto& sku : skus) {
    // Only the upload in flight may have gone twice.
    const int expected_most = logged.size() < skus.size() && sku == skus[logged.size()] ? 2 : 1;
    EXPECT_GE(uploads[sku], 1) << sku;
    EXPECT_LE(uploads[sku], expected_most) << sku;
  }
}

class Interrupt : public ::testing::TestWithParam<int> {};

TEST_P(Interrupt, ResumedRunCompletesWithNothingLost) { stop_and_resume(GetParam(), SIGINT); }

INSTANTIATE_TEST_SUITE_P(Moments, Interrupt, ::testing::Range(0, MOMENTS));

// A kill gives the run no chance to close anything: what was written to the
// log before it must be enough.
class Kill : public ::testing::TestWithParam<int> {};

TEST_P(Kill, ResumedRunCompletesWithNothingLost) { stop_and_resume(GetParam(), SIGKILL); }

INSTANTIATE_TEST_SUITE_P(Moments, Kill, ::testing::Range(0, MOMENTS / 2));

}  // namespace
}  // namespace orvelle::test_support
