#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/command_folder.h"
#include "support/sandbox_run.h"

// The settings banner and the trace's first line, byte by byte.
namespace orvelle::test_support {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

const std::string RULE = std::string(62, '=') + "\n";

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
  for (std::size_t length = 0; length <= 40; ++length) {
    SCOPED_TRACE(length);
    const std::string token = letters.substr(0, length);
    std::vector<std::string> argv{orvelle_binary(), "products.csv", "--server", run.service().url(),
                                  "--verbose",      "--token",      token};
    std::string shown = token.substr(0, std::min<std::size_t>(10, length / 3)) + "...";
    std::string trace = " Logging in with token " + shown + "\n";
    if (length == 0) {
      argv.insert(argv.end(), {"--user", "ann@example.com", "--password", "pw"});
      shown = "ann@example.com";
      trace = " Logging in with credentials ann@example.com\n";
    }
    const auto result = run_process(argv, "", run.dir().path());
    EXPECT_EQ(result.status, 3) << result.out << result.err;
    EXPECT_THAT(result.out, HasSubstr("\n\tUsername/token       " + shown + "\n"));
    EXPECT_THAT(result.out, HasSubstr(trace));
  }
}

TEST(Banner, LeavesTheProgressLogAlone) {
  CommandFolder folder;
  const auto log = folder.dir().write("earlier.log", "{\"posted_skus\": [\"A-1\"]}");
  folder.run({"products.csv", "--token", "abcdefghijk", "--logfile", "earlier.log"});
  EXPECT_EQ(TempDir::read(log), "{\"posted_skus\": [\"A-1\"]}");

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
  EXPECT_TRUE(std::regex_match(lines[9], first_trace)) << lines[9];

  const auto quiet = folder.run({"products.csv", "--token", "abcdefghijk"});
  const std::regex any_trace(R"([0-9]{2}:[0-9]{2}:[0-9]{2}.*)");
  for (const auto& line : lines_of(quiet.out)) {
    EXPECT_FALSE(std::regex_match(line, any_trace)) << line;
  }
}

}  // namespace
}  // namespace orvelle::test_support
