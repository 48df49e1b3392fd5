#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/command_folder.h"

// The settings banner and the trace's first line, byte by byte.
namespace orvelle::test_support {
namespace {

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
           "\tUsername/token       abcdefghij...\n"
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
