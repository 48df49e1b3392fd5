/*
 * Runs the orvelle program and compares what it prints first, the settings banner and the trace
 * line after it, with text written out here. The output is cut into lines so that tests can pick
 * them by index: 8 is the banner's closing rule and 9 the first trace line, hence the assertion of
 * at least ten lines before either is read. The token test needs a sandbox service because it
 * follows the run as far as the sign-in; the other tests run in a CommandFolder.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/command_folder.h"
#include "support/process.h"
#include "support/sandbox_run.h"

// The settings banner and the trace's first line, byte by byte.
namespace orvelle::test_support {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

const std::string RULE = std::string(62, '=') + "\n";

// getline drops the line breaks but keeps empty lines, so indexes match the printed lines:
// "a\n\nb\n" gives "a", "" and "b". A break at the very end adds no entry.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(Banner, ShowsTheSettingsExactly) {
  struct Case {
    std::vector<std::string> args;
    std::string banner;
  };
  // The first case relies on the defaults, with the log named after the input; the second gives
  // every value itself, and paths and server appear as typed. The 16-character token shows 16 / 3
  // = 5 characters. The password has no line in the banner.
  const Case cases[] = {
      {{"products.csv", "--token", "abcdefghijklmnop"},
       RULE +
           "Running utility with these settings\n\n"
           "\tServer               api.korvane.example\n"
           "\tUsername/token       abcde...\n"
           "\tInput File           products.csv\n"
           "\tLog File             products.csv.log\n"
           "\tVerbose Logging      False\n" +
           RULE},
      {{"./products.csv", "--server", "http://127.0.0.1:9/", "--logfile", "runs/progress", "--user",
        "me@example.com", "--password", "secret", "--verbose"},
       RULE +
           "Running utility with these settings\n\n"
           "\tServer               http://127.0.0.1:9/\n"
           "\tUsername/token       me@example.com\n"
           "\tInput File           ./products.csv\n"
           "\tLog File             runs/progress\n"
           "\tVerbose Logging      True\n" +
           RULE},
  };
  CommandFolder folder;
  for (const auto& c : cases) {
    const auto result = folder.run(c.args);
    EXPECT_THAT(result.out, StartsWith(c.banner)) << c.args.front();
    EXPECT_EQ(result.err, "");
    // By the exit statuses in the help, 1 is not a failure at the service, so neither server of
    // the cases has to answer.
    EXPECT_EQ(result.status, 1);
  }
}

// A token shows by at most a third of itself, and by 10 characters once it
// is 30 or longer: in the banner and in the sign-in trace alike. An empty
// token counts as none.
TEST(Banner, ShowsAtMostAThirdOfTheTokenAlsoInTheTrace) {
  const std::string letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNO";
  SandboxRun run;
  run.add_rows({"A-1"});
  // The lengths cover both edges of the rule: 2 shows "..." alone, 3 shows "a...", 29 shows 9
  // characters, and 30 to 40 show 10. The 41 letters suffice for the longest token.
  for (std::size_t length = 0; length <= 40; ++length) {
    SCOPED_TRACE(length);
    const std::string token = letters.substr(0, length);
    std::vector<std::string> argv{orvelle_binary(), "products.csv", "--server", run.service().url(),
                                  "--verbose",      "--token",      token};
    std::string shown = token.substr(0, std::min<std::size_t>(10, length / 3)) + "...";
    std::string trace = " Logging in with token " + shown + "\n";
    if (length == 0) {
      // Without a token the run would ask for user and password, and its standard input is empty,
      // so both are given here.
      argv.insert(argv.end(), {"--user", "ann@example.com", "--password", "pw"});
      shown = "ann@example.com";
      trace = " Logging in with credentials ann@example.com\n";
    }
    const auto result = run_process(argv, "", run.dir().path());
    EXPECT_EQ(result.status, 3) << result.out << result.err;
    // The line break right after the value makes the check exact: one more character of the token
    // would fail it.
    EXPECT_THAT(result.out, HasSubstr("\n\tUsername/token       " + shown + "\n"));
    EXPECT_THAT(result.out, HasSubstr(trace));
  }
}

TEST(Banner, LeavesTheProgressLogAlone) {
  CommandFolder folder;
  const auto log = folder.dir().write("earlier.log", "{\"posted_skus\": [\"A-1\"]}");
  folder.run({"products.csv", "--token", "abcdefghijk", "--logfile", "earlier.log"});
  EXPECT_EQ(TempDir::read(log), "{\"posted_skus\": [\"A-1\"]}");

  // Without --logfile the log would be products.csv.log, which must not come into being either.
  folder.run({"products.csv", "--token", "abcdefghijk"});
  EXPECT_FALSE(std::filesystem::exists(folder.dir() / "products.csv.log"));
}

TEST(Banner, VerboseTraceStartsRightAfterTheBanner) {
  CommandFolder folder;
  const auto verbose = folder.run({"products.csv", "--token", "abcdefghijk", "--verbose"});
  const auto lines = lines_of(verbose.out);
  ASSERT_GE(lines.size(), 10u);
  EXPECT_EQ(lines[8] + "\n", RULE);
  // Local 24-hour time, microseconds unless they are zero.
  const std::regex first_trace(R"(([01][0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9](\.[0-9]{6})? )"
                               R"(Setting server to https://api\.korvane\.example)");
  // regex_match has to cover the whole line, so extra text after the server would fail.
  EXPECT_TRUE(std::regex_match(lines[9], first_trace)) << lines[9];

  const auto quiet = folder.run({"products.csv", "--token", "abcdefghijk"});
  const std::regex any_trace(R"([0-9]{2}:[0-9]{2}:[0-9]{2}.*)");
  for (const auto& line : lines_of(quiet.out)) {
    EXPECT_FALSE(std::regex_match(line, any_trace)) << line;
  }
}

// The trace's time of day is the local one: in a zone 5:45 ahead of UTC it
// lies between the clock read before the run and after it, 5:45 ahead.
TEST(Banner, TraceTimeIsTheLocalTimeOfTheZone) {
  using namespace std::chrono;
  constexpr long long DAY = 24 * 3600;
  constexpr long long AHEAD = 5 * 3600 + 45 * 60;
  const auto local_seconds_of_day = [&](system_clock::time_point when) {
    const long long utc = duration_cast<seconds>(when.time_since_epoch()).count();
    // The second modulo keeps the result within 0 to 86399. At 20:00:00 UTC, 72000 + 20700 = 92700
    // wraps to 6300, which is 01:45:00.
    return ((utc + AHEAD) % DAY + DAY) % DAY;
  };
  CommandFolder folder;
  // POSIX counts TZ offsets westward, so -5:45 means ahead of UTC. Setting it through env changes
  // the zone of the child process alone.
  std::vector<std::string> argv{"/usr/bin/env", "TZ=XYZ-5:45"};
  for (const std::string& arg :
       CommandFolder::command({"products.csv", "--token", "abcdefghijk", "--verbose"})) {
    argv.push_back(arg);
  }
  const auto before = system_clock::now();
  const auto result = run_process(argv, "", folder.dir().path());
  const auto after = system_clock::now();

  const auto lines = lines_of(result.out);
  ASSERT_GE(lines.size(), 10u);
  const std::regex first_trace(
      R"(([0-9]{2}):([0-9]{2}):([0-9]{2})(\.[0-9]{6})? Setting server .*)");
  std::smatch time;
  ASSERT_TRUE(std::regex_match(lines[9], time, first_trace)) << lines[9];
  const long long shown =
      std::stoll(time[1]) * 3600 + std::stoll(time[2]) * 60 + std::stoll(time[3]);
  // Counted forward round the clock, so a run across midnight works: from 86399 to 1 is 2 seconds.
  // A time before the start wraps to nearly a day and fails below.
  const long long since_start = ((shown - local_seconds_of_day(before)) % DAY + DAY) % DAY;
  // The extra second makes up for the truncation: a run from 10.9 to 11.1 lasts 0 whole seconds,
  // yet the shown second is 1 later.
  EXPECT_LE(since_start, duration_cast<seconds>(after - before).count() + 1) << lines[9];
}

}  // namespace
}  // namespace orvelle::test_support
