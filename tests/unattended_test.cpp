/*
 * Starts the built program as a child process, over plain streams or on a pseudo-terminal, and
 * judges it from outside by its exit status, its streams, its log file and the requests the
 * service received. A test first fills a SandboxRun with rows, and with a log or token file where
 * needed, because the child reads them once it runs. Tests that act in the middle of a run wait
 * for a question or an open pipe, send keys or a signal, and then wait for the end.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/pty.h"
#include "support/run_output.h"
#include "support/sandbox_run.h"

// Runs that nobody watches: answers given ahead, the token from a file, and
// questions that find the terminal when the output goes to a file.
namespace orvelle::test_support {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// First line of the summary. Expecting it straight after the shown text proves that nothing else
// was printed in between.
const std::string SUMMARY_RULE = std::string(71, '~') + "\n";

TEST(Unattended, AnswersGivenAheadShowAsIfTyped) {
  struct Case {
    const char* option;
    bool log_exists;
    std::string shown;  // after the banner, up to the summary
    // Whole log file after the run. Both SKUs end up posted whether A-1 was skipped, sent again or
    // sent for the first time, so it is the shown text that tells the cases apart.
    std::string log;
  };
  // The last case has no log, so --resume has no question to answer and the summary must follow
  // the banner directly.
  const Case cases[] = {
      {"--resume", true,
       log_file_block(1) +
           "What would you like to do?: r\n"
           "Continue uploading using the logfile, previously uploaded items will not "
           "be processed.\n",
       R"({"posted_skus": ["A-1", "B-2"]})"},
      {"--restart", true,
       log_file_block(1) +
           "What would you like to do?: d\nDelete logfile and proceed with full upload.\n",
       R"({"posted_skus": ["A-1", "B-2"]})"},
      {"--resume", false, "", R"({"posted_skus": ["A-1", "B-2"]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.option) + (c.log_exists ? " with a log" : " without a log"));
    SandboxRun run;
    run.add_rows({"A-1", "B-2"});
    if (c.log_exists) run.dir().write("products.csv.log", R"({"posted_skus": ["A-1"]})");
    // Standard input ends at once: a question asked would abort the run.
    const auto result = run.run({c.option});
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_THAT(result.out, StartsWith(run.banner() + c.shown + SUMMARY_RULE)) << result.out;
    EXPECT_EQ(run.log_text(), c.log);
  }
}

// With standard input at its end and no terminal, as under cron, the log
// question says once, before "Aborted!", what would have answered it (the
// sign-in questions are Abort's). With a terminal at hand the user saw the
// question, and nothing is added.
TEST(Unattended, AQuestionNobodyCanAnswerNamesWhatWouldHave) {
  SandboxRun run;
  run.add_rows({"A-1", "B-2"});
  const std::string log = R"({"posted_skus": ["A-1"]})";
  run.dir().write("products.csv.log", log);
  const auto result = run.run();
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err,
            "No answer came on standard input: --resume or --restart would have answered the log "
            "question.\nAborted!\n");
  EXPECT_THAT(result.out, EndsWith("What would you like to do?: "));
  EXPECT_EQ(run.log_text(), log);
  // The log question comes before the first lookup, so a run that stops there has looked up no
  // SKU.
  EXPECT_EQ(run.lookup_count(), 0u);

  // Each command line stops at a different question: the full command gets as far as the log, one
  // without credentials asks for the email, and one with --user asks for the password. The first
  // needs the log written above to be still in place.
  const struct {
    std::vector<std::string> argv;
    std::string question;
  } at_a_terminal[] = {
      {run.command(), "What would you like to do?: "},
      {{orvelle_binary(), "products.csv", "--server", run.service().url()},
       "Email on the system: "},
      {{orvelle_binary(), "products.csv", "--server", run.service().url(), "--user", "me"},
       "Your password: "},
  };
  for (const auto& c : at_a_terminal) {
    // Standard input at its end and only standard error on the terminal;
    // or everything on the terminal, where the user types Ctrl-D.
    for (const bool typed : {false, true}) {
      SCOPED_TRACE(c.question + (typed ? "Ctrl-D typed" : "no input"));
      PtyProcess child(c.argv, {.cwd = run.dir().path(), .stderr_only = !typed});
      if (typed) {
        // The key is sent once the question shows, so that it answers this question. Byte 4 is
        // Ctrl-D, which a terminal in line mode turns into end of input when the line is empty.
        ASSERT_TRUE(child.wait_for(c.question));
        child.send("\x04");
      }
      const auto ended = child.wait();
      EXPECT_EQ(ended.status, 1);
      EXPECT_THAT(ended.screen, HasSubstr(c.question));
      // The terminal turns each line feed into CR LF, hence \r\n here against \n in the run above.
      EXPECT_THAT(ended.screen, EndsWith("Aborted!\r\n"));
      EXPECT_EQ(ended.screen.find("No answer came"), std::string::npos) << ended.screen;
    }
  }
  EXPECT_EQ(run.log_text(), log);
}

TEST(Unattended, TheTokenComesFromTheFirstLineOfItsFile) {
  // The token ends at LF, at CR LF or at the end of the file, and later lines are ignored. A CR
  // left on it would make it a different token.
  const std::string contents[] = {
      std::string(SandboxRun::TOKEN) + "\n",
      std::string(SandboxRun::TOKEN) + "\r\n",
      std::string(SandboxRun::TOKEN),
      std::string(SandboxRun::TOKEN) + "\nnot the token\n",
  };
  for (const std::string& content : contents) {
    SCOPED_TRACE(content);
    SandboxRun run;
    run.add_rows({"A-1"});
    run.dir().write("token.txt", content);
    const auto result = run_process({orvelle_binary(), "products.csv", "--server",
                                     run.service().url(), "--token-file", "token.txt"},
                                    "", run.dir().path());
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_EQ(result.out.substr(0, run.banner().size()), run.banner());
    EXPECT_EQ(result.out.find(SandboxRun::TOKEN), std::string::npos);
    EXPECT_EQ(run.logged_skus(), run.skus());
  }
}

TEST(Unattended, OptionsThatCannotGoTogetherOrFilesWithoutATokenAreUsageErrors) {
  SandboxRun run;
  run.add_rows({"A-1"});
  run.dir().write("empty.txt", "");
  run.dir().write("blank-first.txt", "\ntoken on the second line\n");
  run.dir().write("token.txt", "a-token\n");
  // One byte over the limit of 65536 that the message names, even without the line break.
  run.dir().write("long.txt", std::string(65'537, 't') + "\n");
  // Linux lets a folder be opened for reading and fails the read, which gives the message "Is a
  // directory".
  std::filesystem::create_directory(run.dir() / "folder");
  struct Case {
    std::vector<std::string> args;
    std::string reason;
  };
  // Each reason is the text after "Error: " in the usage message. token.txt holds a token, so the
  // last case can fail for the clash of options alone.
  const Case cases[] = {
      {{"--resume", "--restart"}, "--resume excludes --restart"},
      {{"--token-file", "missing.txt"},
       "--token-file: could not read missing.txt: No such file or directory"},
      {{"--token-file", "empty.txt"}, "--token-file: empty.txt holds no token on its first line"},
      {{"--token-file", "blank-first.txt"},
       "--token-file: blank-first.txt holds no token on its first line"},
      {{"--token-file", "folder"}, "--token-file: could not read folder: Is a directory"},
      {{"--token-file", "long.txt"},
       "--token-file: long.txt has a first line longer than 65536 bytes"},
      {{"--token", "t", "--token-file", "token.txt"}, "--token-file excludes --token"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv{orvelle_binary(), "products.csv", "--server",
                                  run.service().url()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const auto result = run_process(argv, "", run.dir().path());
    // Usage errors exit with 2, unlike the 1 of an aborted run, and come before the banner, so
    // standard output stays empty.
    EXPECT_EQ(result.status, 2) << c.reason;
    EXPECT_EQ(result.out, "") << c.reason;
    EXPECT_EQ(result.err,
              "Usage: orvelle [OPTIONS] csv\nTry 'orvelle --help' for help.\n\nError: " + c.reason +
                  "\n");
  }
  EXPECT_TRUE(run.service().requests().empty());
}

// A named pipe holds the run until its token comes, and Ctrl-C while it
// waits is an interrupt like any other.
TEST(Unattended, ATokenFileThatIsANamedPipeIsWaitedFor) {
  for (const bool written : {true, false}) {
    SCOPED_TRACE(written ? "written" : "nobody writes, Ctrl-C");
    SandboxRun run;
    run.add_rows({"A-1"});
    const auto pipe = run.dir() / "token.pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    ChildProcess child({orvelle_binary(), "products.csv", "--server", run.service().url(),
                        "--token-file", "token.pipe"},
                       "", run.dir().path());
    // Once the pipe is open, the run waits for its writer.
    const auto fds = std::filesystem::path("/proc") / std::to_string(child.pid()) / "fd";
    // Each entry of the child's fd folder is a link to what that descriptor has open, so a link to
    // the pipe means the child has reached it. This way the signal is meant for a run that waits,
    // not one still starting.
    eventually(
        [&] {
          // Descriptors may vanish while they are listed. With an error code, a folder that cannot
          // be opened gives an empty listing and a link that cannot be read gives an empty path,
          // which does not equal the pipe's.
          std::error_code ignored;
          for (const auto& fd : std::filesystem::directory_iterator(fds, ignored)) {
            if (std::filesystem::read_symlink(fd, ignored) == pipe) return true;
          }
          return false;
        },
        std::chrono::seconds(2));
    if (written) {
      // The temporary stream closes at the end of the statement, which gives the reader its end of
      // input. The second line must not become part of the token.
      std::ofstream(pipe) << SandboxRun::TOKEN << "\nnot the token\n";
    } else {
      child.send_signal(SIGINT);
    }
    const auto result = child.wait(std::chrono::seconds(30));
    if (written) {
      EXPECT_EQ(result.status, 0) << result.out << result.err;
      EXPECT_EQ(run.logged_skus(), run.skus());
    } else {
      EXPECT_EQ(result.status, 1);
      // The token is read before the banner is printed, so an interrupt here leaves standard
      // output empty.
      EXPECT_EQ(result.out, "");
      EXPECT_EQ(result.err, "Aborted!\n");
      EXPECT_TRUE(run.service().requests().empty());
    }
  }
}

TEST(Unattended, QuestionsFindTheTerminalWhenOutputGoesToAFile) {
  SandboxRun run;
  run.add_rows({"A-1", "B-2"});
  run.dir().write("products.csv.log", R"({"posted_skus": ["A-1"]})");
  std::vector<std::string> argv{orvelle_binary(),    "products.csv", "--server",
                                run.service().url(), "--user",       "me@example.com"};
  run.service().add_user("me@example.com", "s3cret-pw");
  PtyProcess child(argv, {.cwd = run.dir().path(), .stdout_apart = true});
  ASSERT_TRUE(child.wait_for("Your password: "));
  // \r is what the Enter key sends. The password is asked before the log question, so the two
  // waits must keep this order.
  child.send("s3cret-pw\r");
  ASSERT_TRUE(child.wait_for("What would you like to do?: "));
  child.send("r\r");
  const auto result = child.wait();
  EXPECT_EQ(result.status, 0) << result.screen << result.out;

  // The questions and the log's menu are on the terminal...
  EXPECT_THAT(result.screen, StartsWith("Your password: \r\n"));
  EXPECT_THAT(result.screen, HasSubstr("LOG FILE EXISTS: products.csv.log  (1 rows already "
                                       "processed).\r\n"));
  EXPECT_THAT(result.screen, HasSubstr("What would you like to do?: r\r\n"));
  EXPECT_EQ(result.screen.find("s3cret-pw"), std::string::npos);
  // ...and the output holds what the run did.
  EXPECT_THAT(result.out, StartsWith(std::string(62, '=') + "\nRunning utility"));
  EXPECT_THAT(result.out, HasSubstr("Continue uploading using the logfile"));
  // One image, since A-1 is in the log and B-2 alone was left.
  EXPECT_THAT(result.out, HasSubstr("1 Images where uploaded on the system.\n"));
  EXPECT_EQ(result.out.find("Your password"), std::string::npos);
  EXPECT_EQ(result.out.find("What would you like to do?"), std::string::npos);
  EXPECT_EQ(run.log_text(), R"({"posted_skus": ["A-1", "B-2"]})");
}

}  // namespace
}  // namespace orvelle::test_support
