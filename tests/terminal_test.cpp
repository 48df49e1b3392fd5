/*
 * Runs the built binary behind a pseudo-terminal and checks the text on the screen, the terminal's
 * echo setting and the exit status. The password tests wait for a prompt, look at the modes, then
 * send keys or a signal, and the collected screen is searched once wait() returns. Keys must
 * follow their prompt, because text sent earlier could arrive while echo is still on. The
 * job-control test puts a shell between terminal and run, with a sandbox server behind it, and the
 * last tests vary the environment and which streams the terminal gets.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <termios.h>

#include <regex>
#include <string>

#include "support/command_folder.h"
#include "support/process.h"
#include "support/pty.h"
#include "support/sandbox_run.h"

// What a user at a terminal sees: hidden password, colours.
namespace orvelle::test_support {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Asks the terminal itself and not the screen, so hidden input can be told from input that has
// merely not been shown yet.
bool echo_on(const termios& modes) { return (modes.c_lflag & ECHO) != 0; }

TEST(Terminal, PasswordIsNotEchoedAndEchoComesBack) {
  CommandFolder folder;
  PtyProcess run(CommandFolder::command({"products.csv"}), {.cwd = folder.dir().path()});
  ASSERT_TRUE(run.wait_for("Email on the system: "));
  // The Enter key sends \r, which a terminal in its usual mode turns into the newline that ends
  // the line for the reader.
  run.send("me@example.com\r");
  ASSERT_TRUE(run.wait_for("Your password: "));
  // Off before the question shows, so nothing typed from now on can appear.
  EXPECT_FALSE(echo_on(run.modes()));
  run.send("s3cret-pw\r");
  const auto result = run.wait();

  // The email shows because echo was on while it was typed, and the password prompt is followed by
  // nothing but the line break. Lines end in \r\n since the terminal puts a \r before each newline
  // written to it.
  EXPECT_THAT(result.screen, HasSubstr("Email on the system: me@example.com\r\n"
                                       "Your password: \r\n"));
  EXPECT_EQ(result.screen.find("s3cret-pw"), std::string::npos);
  EXPECT_THAT(result.screen, HasSubstr("Username/token       me@example.com\r\n"));
  // The run ends with status 1 here, so this covers the return of echo on a failing run.
  EXPECT_TRUE(echo_on(run.modes()));
  EXPECT_EQ(result.status, 1);
}

TEST(Terminal, CtrlCAtThePasswordQuestionAbortsAndRestoresEcho) {
  CommandFolder folder;
  // With the user given as an option, the password is the first thing asked.
  PtyProcess run(CommandFolder::command({"products.csv", "--user", "me@example.com"}),
                 {.cwd = folder.dir().path()});
  ASSERT_TRUE(run.wait_for("Your password: "));
  run.send("half");
  // The byte 3 is what Ctrl-C sends. It comes after four characters of an unfinished line, so a
  // partly typed password must stay hidden too.
  run.send("\x03");
  const auto result = run.wait();

  EXPECT_THAT(result.screen, HasSubstr("Aborted!\r\n"));
  EXPECT_EQ(result.screen.find("half"), std::string::npos);
  // These words open the settings banner, so their absence shows that the run ended before it got
  // to its work.
  EXPECT_EQ(result.screen.find("Running utility"), std::string::npos);
  EXPECT_TRUE(echo_on(run.modes()));
  EXPECT_EQ(result.status, 1);
}

// A signal whose default action ends the run at the password question
// leaves the terminal as it found it.
TEST(Terminal, HangUpOrQuitAtThePasswordQuestionRestoresEcho) {
  // SIGQUIT's default action writes a core file; none is wanted here.
  rlimit no_core{0, 0};
  rlimit limit{};
  getrlimit(RLIMIT_CORE, &limit);
  // The hard limit is kept as it was and just the soft one drops to 0. A process without
  // privileges may lower its hard limit but not raise it again, so the restore at the end would
  // fail otherwise.
  no_core.rlim_max = limit.rlim_max;
  // Set before the loop because a child process inherits the limits of its parent when it starts.
  setrlimit(RLIMIT_CORE, &no_core);
  CommandFolder folder;
  for (const int signal_number : {SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(strsignal(signal_number));
    PtyProcess run(CommandFolder::command({"products.csv", "--user", "me@example.com"}),
                   {.cwd = folder.dir().path()});
    ASSERT_TRUE(run.wait_for("Your password: "));
    EXPECT_FALSE(echo_on(run.modes()));
    run.send_signal(signal_number);
    const auto result = run.wait();

    EXPECT_NE(result.status, -1);
    // The exact status is left open, but a run ended by a signal must not look like a success.
    EXPECT_NE(result.status, 0);
    EXPECT_TRUE(echo_on(run.modes()));
    EXPECT_EQ(result.screen.find("Running utility"), std::string::npos);
  }
  setrlimit(RLIMIT_CORE, &limit);
}

// Ctrl-Z at the password question, under a shell with job control: the
// shell gets its echo back while the run is stopped, and after "fg" the
// rest of the password is hidden again.
TEST(Terminal, CtrlZAtThePasswordQuestionGivesTheShellItsEcho) {
  SandboxRun run;
  run.add_rows({"A-1"});
  // The stored password equals the text typed after "fg", so a finished upload also proves that
  // the whole text reached the resumed run.
  run.service().add_user("me@example.com", "typed-after-fg");
  const std::string prompt = "shell-ready$ ";
  // A prompt of its own makes the shell easy to recognise in the output. ENV is taken away because
  // an interactive sh reads the file it names at start, and that file could change the prompt.
  PtyProcess shell({"/bin/sh", "-i"},
                   {.cwd = run.dir().path(), .env = {{"PS1", prompt}, {"ENV", std::nullopt}}});
  ASSERT_TRUE(shell.wait_for(prompt));
  shell.send(orvelle_binary() + " products.csv --server " + run.service().url() +
             " --user me@example.com\r");
  ASSERT_TRUE(shell.wait_for("Your password: "));
  EXPECT_FALSE(echo_on(shell.modes()));

  // The byte 0x1a is what Ctrl-Z sends.
  shell.send("\x1a");
  ASSERT_TRUE(shell.wait_for(prompt));
  EXPECT_TRUE(echo_on(shell.modes()));
  // What the user types to the shell shows.
  shell.send("echo shell-typing\r");
  // The match includes the word "echo", which the command's output, "shell-typing", lacks. So the
  // typed line itself has to be on the screen.
  EXPECT_TRUE(shell.wait_for("echo shell-typing\r\n"));
  ASSERT_TRUE(shell.wait_for(prompt));

  shell.send("fg\r");
  // The resumed run switches echo off at some moment after "fg", so the mode is polled. Typing the
  // password before that moment would show it.
  ASSERT_TRUE(eventually([&] { return !echo_on(shell.modes()); }, std::chrono::seconds(10)));
  shell.send("typed-after-fg\r");
  EXPECT_TRUE(shell.wait_for("1 Images where uploaded on the system."));
  ASSERT_TRUE(shell.wait_for(prompt));
  shell.send("exit\r");
  const auto result = shell.wait();

  EXPECT_EQ(result.screen.find("typed-after-fg"), std::string::npos) << result.screen;
  EXPECT_EQ(run.logged_skus(), std::vector<std::string>{"A-1"});
  EXPECT_TRUE(echo_on(shell.modes()));
}

TEST(Terminal, StatusMessagesAreColouredOnlyOnASmartTerminalWithoutNoColor) {
  struct Case {
    const char* name;
    PtyOptions::Env env;
    bool colour;
  };
  // An unset TERM still gets colour, while the value "dumb" turns it off. NO_COLOR counts only
  // when it is not empty.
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
      // The line breaks right before and after the heading leave no room for an escape sequence
      // around it.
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
  // Standard output is not the terminal here, so its lines end in a bare \n, while the usage text
  // below arrives on the screen with \r\n.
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
