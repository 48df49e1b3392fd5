#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <termios.h>

#include <regex>
#include <string>

#include "support/command_folder.h"
#include "support/pty.h"

// What a user at a terminal sees: hidden password, colours.
namespace orvelle::test_support {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

bool echo_on(const termios& modes) { return (modes.c_lflag & ECHO) != 0; }

TEST(Terminal, PasswordIsNotEchoedAndEchoComesBack) {
  CommandFolder folder;
  PtyProcess run(CommandFolder::command({"products.csv"}), {.cwd = folder.dir().path()});
  ASSERT_TRUE(run.wait_for("Email on the system: "));
  run.send("me@example.com\r");
  ASSERT_TRUE(run.wait_for("Your password: "));
  // Off before the question shows, so nothing typed from now on can appear.
  EXPECT_FALSE(echo_on(run.modes()));
  run.send("s3cret-pw\r");
  const auto result = run.wait();

  EXPECT_THAT(result.screen, HasSubstr("Email on the system: me@example.com\r\n"
                                       "Your password: \r\n"));
  EXPECT_EQ(result.screen.find("s3cret-pw"), std::string::npos);
  EXPECT_THAT(result.screen, HasSubstr("Username/token       me@example.com\r\n"));
  EXPECT_TRUE(echo_on(run.modes()));
  EXPECT_EQ(result.status, 1);
}

TEST(Terminal, CtrlCAtThePasswordQuestionAbortsAndRestoresEcho) {
  CommandFolder folder;
  PtyProcess run(CommandFolder::command({"products.csv", "--user", "me@example.com"}),
                 {.cwd = folder.dir().path()});
  ASSERT_TRUE(run.wait_for("Your password: "));
  run.send("half");
  run.send("\x03");
  const auto result = run.wait();

  EXPECT_THAT(result.screen, HasSubstr("Aborted!\r\n"));
  EXPECT_EQ(result.screen.find("half"), std::string::npos);
  EXPECT_EQ(result.screen.find("Running utility"), std::string::npos);
  EXPECT_TRUE(echo_on(run.modes()));
  EXPECT_EQ(result.status, 1);
}

TEST(Terminal, StatusMessagesAreColouredOnlyOnASmartTerminalWithoutNoColor) {
  struct Case {
    const char* name;
    PtyOptions::Env env;
    bool colour;
  };
  const Case cases[] = {
      {"xterm", {}, true},
      {"no TERM", {{"TERM", std::nullopt}}, true},
      {"empty NO_COLOR", {{"NO_COLOR", ""}}, true},
      {"NO_COLOR", {{"NO_COLOR", "1"}}, false},
      {"dumb terminal", {{"TERM", "dumb"}}, false},
  };
  // Errors from the run's validation, whatever their text, come in red.
  const std::regex red_line("\x1b\\[31m[^\x1b\r\n]+\x1b\\[0m\r\n");
  CommandFolder folder;
  for (const auto& c : cases) {
    PtyProcess run(CommandFolder::command({"products.csv", "--token", "abcdefghijk"}),
                   {.cwd = folder.dir().path(), .env = c.env});
    const auto result = run.wait();
    EXPECT_EQ(result.status, 1) << c.name;
    if (c.colour) {
      EXPECT_THAT(result.screen, HasSubstr("\x1b[32mRunning utility with these settings\r\n"))
          << c.name;
      EXPECT_TRUE(std::regex_search(result.screen, red_line)) << c.name;
    } else {
      EXPECT_THAT(result.screen, HasSubstr("\r\nRunning utility with these settings\r\n\r\n"))
          << c.name;
      EXPECT_EQ(result.screen.find('\x1b'), std::string::npos) << c.name;
    }
  }
}

TEST(Terminal, OnlyStandardErrorOnTheTerminalKeepsStandardOutputPlain) {
  CommandFolder folder;
  PtyProcess run(CommandFolder::command({"products.csv", "--token", "abcdefghijk"}),
                 {.cwd = folder.dir().path(), .stderr_only = true});
  const auto result = run.wait();
  EXPECT_THAT(result.out,
              StartsWith(std::string(62, '=') + "\nRunning utility with these settings\n\n"));
  EXPECT_EQ(result.out.find('\x1b'), std::string::npos);
  EXPECT_EQ(result.screen, "");

  PtyProcess usage(CommandFolder::command({}), {.cwd = folder.dir().path(), .stderr_only = true});
  const auto failed = usage.wait();
  EXPECT_THAT(failed.screen, StartsWith("Usage: orvelle [OPTIONS] csv\r\n"));
  EXPECT_EQ(failed.out, "");
  EXPECT_EQ(failed.status, 2);
}

}  // namespace
}  // namespace orvelle::test_support
