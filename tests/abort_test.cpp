#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "support/command_folder.h"
#include "support/process.h"

// A run given up at a question: the input ends, or the user interrupts.
namespace orvelle::test_support {
namespace {

using namespace std::chrono_literals;

// Nobody is there to answer, as from cron: the run names what would have.
const std::string UNANSWERED_SIGN_IN =
    "No answer came on standard input: --token-file would have signed in without a question (or "
    "--user, with the password typed on a terminal).\n";

TEST(Abort, EndOfInputAtAQuestion) {
  struct Case {
    std::vector<std::string> options;
    std::string answers;
    std::string shown;
  };
  const Case cases[] = {
      {{}, "", "Email on the system: "},
      {{}, "\n", "Email on the system: Email on the system: "},
      {{}, "me@example.com\n", "Email on the system: Your password: "},
      {{"--user", "me@example.com"}, "\n", "Your password: Your password: "},
  };
  CommandFolder folder;
  for (const auto& c : cases) {
    std::vector<std::string> args{"products.csv"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const auto result = folder.run(args, c.answers);
    EXPECT_EQ(result.out, c.shown);
    EXPECT_EQ(result.err, UNANSWERED_SIGN_IN + "Aborted!\n") << c.shown;
    EXPECT_EQ(result.status, 1) << c.shown;
  }
}

TEST(Abort, ClosedStandardInputEndsAtTheFirstQuestion) {
  CommandFolder folder;
  // The shell closes standard input before it starts the command.
  std::vector<std::string> argv{"/bin/sh", "-c", "exec \"$0\" \"$@\" <&-"};
  for (const std::string& arg : CommandFolder::command({"products.csv"})) argv.push_back(arg);
  const auto result = run_process(argv, "", folder.dir().path());
  EXPECT_EQ(result.out, "Email on the system: ") << "the questions must not read the input file";
  EXPECT_EQ(result.err, UNANSWERED_SIGN_IN + "Aborted!\n");
  EXPECT_EQ(result.status, 1);
}

TEST(Abort, InterruptWhileAQuestionWaits) {
  struct Case {
    int signal_number;
    std::string answers;
    std::string question;
  };
  const Case cases[] = {
      {SIGINT, "", "Email on the system: "},
      {SIGTERM, "", "Email on the system: "},
      {SIGINT, "me@example.com\n", "Email on the system: Your password: "},
      {SIGTERM, "me@example.com\n", "Email on the system: Your password: "},
  };
  CommandFolder folder;
  for (const auto& c : cases) {
    ChildProcess child(CommandFolder::command({"products.csv"}), c.answers, folder.dir().path(),
                       /*keep_input_open=*/true);
    ASSERT_TRUE(child.wait_for(
        [&](const std::string& out, const std::string&) { return out == c.question; }, 10s))
        << c.question;
    child.send_signal(c.signal_number);
    const auto result = child.wait(10s);
    EXPECT_EQ(result.out, c.question);
    EXPECT_EQ(result.err, "Aborted!\n");
    EXPECT_EQ(result.status, 1) << "signal " << c.signal_number;
  }
}

}  // namespace
}  // namespace orvelle::test_support
