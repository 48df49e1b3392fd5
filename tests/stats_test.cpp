#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/sandbox_run.h"

// --stats: a line of the rows' progress on standard error every so many
// seconds.
namespace orvelle::test_support {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

TEST(Stats, LinesOverARunOfAFewSecondsCountWhatIsDoneAndLeaveStandardOutputAlone) {
  SandboxRun run;
  run.add_rows({"A-1", "B-2", "C-3", "D-4", "E-5"});
  run.service().script_lookup("B-2", answer(200, R"({"results": []})"));
  run.service().script_lookup("C-3", answer(403));
  // About three seconds in all: ten requests of 300 ms.
  run.service().set_slowdown(300ms);
  const auto result = run.run({"--stats", "1"});
  EXPECT_EQ(result.status, 4) << result.out << result.err;
  EXPECT_THAT(result.out, ::testing::StartsWith(run.banner()));
  EXPECT_THAT(result.out, HasSubstr("3 Images where uploaded on the system.\n"));
  EXPECT_THAT(result.out, ::testing::Not(HasSubstr(" rows (")));

  const std::regex line(
      R"((\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)  (\d+)/5 rows \((\d+)%\)  \S+( each)?  (\S+) left  )"
      R"(uploaded (\d+), skipped (\d+), failed (\d+))");
  std::istringstream err(result.err);
  std::size_t lines = 0;
  int done_before = 0;
  for (std::string text; std::getline(err, text);) {
    std::smatch figures;
    ASSERT_TRUE(std::regex_match(text, figures, line)) << text;
    ++lines;
    const int done = std::stoi(figures[2]);
    EXPECT_GE(done, done_before);
    done_before = done;
    EXPECT_EQ(std::stoi(figures[6]) + std::stoi(figures[7]) + std::stoi(figures[8]), done) << text;
    EXPECT_LE(std::stoi(figures[7]), 1) << text;
    EXPECT_LE(std::stoi(figures[8]), 1) << text;
  }
  EXPECT_GE(lines, 1U) << result.err;
}

// With --stats 1, the first line comes a second after the rows begin, not
// at once, and then one about every second: a run of about five seconds
// writes more than one line for every two seconds it takes, and never more
// than one a second. Time that a loaded machine holds the loop up only
// makes the lines later and the run longer, by far less than a period.
TEST(Stats, TheFirstLineComesAfterOnePeriodAndTheNextEveryPeriod) {
  SandboxRun run;
  std::vector<std::string> skus;
  for (int i = 0; i < 10; ++i) skus.push_back("P-" + std::to_string(i));
  run.add_rows(skus);
  // Twenty requests of 250 ms.
  run.service().set_slowdown(250ms);
  const auto started = std::chrono::steady_clock::now();
  ChildProcess child(run.command({"--stats", "1"}), "", run.dir().path());
  ASSERT_TRUE(child.wait_for(
      [](const std::string&, const std::string& err) { return err.find('\n') != err.npos; }, 60s));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 1s);
  const auto result = child.wait();
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  const auto lines = static_cast<double>(std::ranges::count(result.err, '\n'));
  EXPECT_GT(lines * 2, took.count()) << result.err;
  EXPECT_LE(lines, took.count()) << result.err;
}

// A dry run's lines count the rows it would upload.
TEST(Stats, ADryRunsLinesCountWhatItWouldUpload) {
  SandboxRun run;
  run.add_rows({"A-1", "B-2", "C-3", "D-4"});
  // Four lookups of 400 ms: a line of --stats 1 comes on the way.
  run.service().set_slowdown(400ms);
  const auto result = run.run({"--dry-run", "--stats", "1"});
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  const std::regex line(R"(.*  (\d+)/4 rows .* left  would upload (\d+), skipped 0, failed 0)");
  std::istringstream err(result.err);
  std::size_t lines = 0;
  for (std::string text; std::getline(err, text); ++lines) {
    std::smatch figures;
    ASSERT_TRUE(std::regex_match(text, figures, line)) << text;
    EXPECT_EQ(figures[1], figures[2]) << text;
  }
  EXPECT_GE(lines, 1U) << result.err;
}

// The new options' values, checked before anything else happens.
TEST(Stats, NewOptionsRefuseValuesTheyDoNotTake) {
  struct Case {
    std::vector<std::string> args;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {{"--stats", "0"}, "a whole number from 1 to 86400 is wanted, not \"0\""},
      {{"--stats", "1.5"}, "a whole number from 1 to 86400 is wanted, not \"1.5\""},
      {{"--stats", "86401"}, "a whole number from 1 to 86400 is wanted, not \"86401\""},
      {{"--stats", "0x10"}, "a whole number from 1 to 86400 is wanted, not \"0x10\""},
      {{"--stats"}, "--stats: 1 required SECONDS missing"},
      {{"--stats", "-q"}, "--stats: 1 required TEXT missing"},
      {{"--events"}, "--events: 1 required FILE missing"},
  };
  for (const Case& c : cases) {
    SandboxRun run;
    run.add_rows({"A-1"});
    const auto result = run.run(c.args);
    EXPECT_EQ(result.status, 2) << c.reason;
    EXPECT_THAT(result.err, HasSubstr(c.reason));
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(run.service().requests().empty());
  }
}

}  // namespace
}  // namespace orvelle::test_support
