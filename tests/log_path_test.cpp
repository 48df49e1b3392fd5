#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/run_output.h"
#include "support/sandbox_run.h"

// The progress log's file as a run finds it: cut short by a crash, damaged,
// shared with another run or with the run's own output.
namespace orvelle::test_support {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

const std::vector<std::string> SKUS = {"A-1", "B-2", "C-3"};

// Runs the command through the shell, with its output redirected.
ProcessResult run_redirected(SandboxRun& run, const std::string& redirect,
                             const std::vector<std::string>& args) {
  // The script text uses the command only as "$0" and "$@", so its arguments need no quoting; the
  // redirect is spliced in as shell syntax. With exec the command replaces the shell, so the
  // status is its own.
  std::vector<std::string> argv{"/bin/sh", "-c", "exec \"$0\" \"$@\" " + redirect};
  for (const auto& arg : run.command(args)) argv.push_back(arg);
  return run_process(argv, "", run.dir().path());
}

TEST(LogPath, ALogCutShortIsReadUpToTheCut) {
  struct Case {
    std::string text;
    std::vector<std::string> recovered;
  };
  // A half-written entry such as "B is dropped, while a complete one counts even without its
  // closing bracket. Trailing NUL bytes are treated as part of the cut.
  const Case cases[] = {
      {R"({"posted_skus": ["A-1", "B)", {"A-1"}},
      {R"({"posted_skus": ["A-1", "B-2")" + std::string(4096, '\0'), {"A-1", "B-2"}},
      {R"({"posted_skus": [)", {}},
  };
  for (const Case& c : cases) {
    SandboxRun run;
    run.add_rows(SKUS);
    run.dir().write("products.csv.log", c.text);
    const auto result = run.run({}, "r\n");
    EXPECT_EQ(result.status, 0) << result.out;
    const std::string count = std::to_string(c.recovered.size());
    EXPECT_THAT(
        after_banner(result.out),
        HasSubstr("The logfile products.csv.log was cut short; " + count +
                  " SKUs were recovered.\n" + std::string(56, '-') +
                  "\n LOG FILE EXISTS: products.csv.log  (" + count + " rows already processed)."));
    // This works because the recovered SKUs are a prefix of SKUS: one recovered, A-1, leaves B-2
    // and C-3 to upload.
    std::vector<std::string> rest(SKUS.begin() + static_cast<long>(c.recovered.size()), SKUS.end());
    EXPECT_EQ(run.uploaded_skus(), rest) << "only what the cut log did not list";
    EXPECT_EQ(run.logged_skus(), SKUS);
    // A cut log is repaired in place, unlike a damaged one, which is set aside.
    EXPECT_FALSE(std::filesystem::exists(run.dir() / "products.csv.log.damaged"));
  }
}

TEST(LogPath, ADamagedLogIsKeptAside) {
  // The NUL is appended as a char, since a literal holding it would end there on conversion. Text
  // after the NUL makes this damage rather than a cut, and so does a file of NULs alone.
  const std::string cases[] = {
      std::string(R"({"posted_skus": ["A-1"]})") + '\0' + "garbage",
      R"({"posted_skus": ["A-1"] "B-2"]})",
      R"({"posted_sk)",
      R"({"title": "my own notes"})",
      std::string(100, '\0'),
  };
  for (const std::string& text : cases) {
    SandboxRun run;
    run.add_rows(SKUS);
    run.dir().write("products.csv.log", text);
    // With this name taken, the new copy must go to the .1 suffix and leave the older one
    // untouched.
    run.dir().write("products.csv.log.damaged", "kept from before");
    const auto result = run.run();
    EXPECT_EQ(result.status, 0) << result.out;
    EXPECT_THAT(after_banner(result.out),
                HasSubstr("Could not read logfile, using empty log. It was kept as "
                          "products.csv.log.damaged.1.\n"));
    EXPECT_EQ(TempDir::read(run.dir() / "products.csv.log.damaged.1"), text);
    EXPECT_EQ(TempDir::read(run.dir() / "products.csv.log.damaged"), "kept from before");
    EXPECT_EQ(run.logged_skus(), SKUS);
  }
}

TEST(LogPath, RefusesTheFileOfStandardOutputOrError) {
  struct Case {
    const char* redirect;
    const char* log;
    const char* reason;
  };
  const Case cases[] = {
      {"> run.out", "run.out", "It is the file standard output goes to"},
      {">> run.out", "./run.out", "It is the file standard output goes to"},
      {"2> run.err", "run.err", "It is the file standard error goes to"},
  };
  for (const Case& c : cases) {
    SandboxRun run;
    run.add_rows(SKUS);
    const auto result = run_redirected(run, c.redirect, {"--logfile", c.log});
    EXPECT_EQ(result.status, 1) << c.redirect;
    // The refusal is printed on standard output. With "2>" that is still captured in result.out;
    // otherwise the shell has sent it into the very file named as the log.
    const std::string out = c.redirect[0] == '2' ? result.out : TempDir::read(run.dir() / c.log);
    EXPECT_THAT(out, HasSubstr(std::string("Could not write logfile ") + c.log + ": " + c.reason));
    EXPECT_EQ(run.lookup_count(), 0U) << "refused before any lookup";
  }

  // The null device stands for no output and no log; it is both at once.
  SandboxRun run;
  run.add_rows(SKUS);
  EXPECT_EQ(run_redirected(run, "> /dev/null", {"--logfile", "/dev/null"}).status, 0);
  EXPECT_EQ(run.uploaded_skus(), SKUS);
}

TEST(LogPath, ASecondRunOnTheSameLogStopsBeforeAnyLookup) {
  SandboxRun run;
  run.add_rows(SKUS);
  // Long enough for the second run to start, check its input and sign in.
  run.service().script_lookup("B-2", delayed(5s));
  ChildProcess first(run.command(), "", run.dir().path());
  // Two lookups mean the first run is past A-1 and waiting for the delayed answer to B-2, so it is
  // already using the log.
  ASSERT_TRUE(eventually([&] { return run.lookup_count() == 2; }, 20s));

  const auto second = run.run({}, "r\n");
  EXPECT_EQ(second.status, 1) << second.out;
  EXPECT_THAT(after_banner(second.out),
              HasSubstr("Could not read logfile products.csv.log: Another run is using it\n"));
  // Holds only while B-2 is still delayed: once the first run goes on, its own lookup of C-3
  // raises the count to three.
  EXPECT_EQ(run.lookup_count(), 2U) << "the second run looked a product up";

  const auto result = first.wait(30s);
  EXPECT_EQ(result.status, 0) << result.out;
  EXPECT_EQ(run.logged_skus(), SKUS);
  EXPECT_EQ(run.uploaded_skus(), SKUS) << "every image once";
}

// A run whose log is the null device keeps no record: stopping early, it
// says so instead of telling the user to resume from a log that holds
// nothing.
TEST(LogPath, ARunWhoseLogIsTheNullDeviceSaysItKeptNoRecord) {
  const std::string no_record =
      "This run kept no record of its uploads: its logfile null is the null device.\n";
  for (const bool interrupted : {true, false}) {
    SCOPED_TRACE(interrupted ? "interrupted" : "the service lost");
    SandboxRun run;
    run.add_rows(SKUS);
    // The null device of the test's own folder, where the test may make one.
    if (::mknod((run.dir() / "null").c_str(), S_IFCHR | 0600, ::makedev(1, 3)) != 0) {
      GTEST_SKIP() << "no device node can be made here";
    }
    const std::vector<std::string> args{"--logfile", "null"};
    if (interrupted) {
      const auto result = run.run_interrupted_at_lookup("B-2", args);
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(result.err, no_record + "Aborted!\n");
    } else {
      run.service().script_lookup("B-2", dropped(100));
      const auto result = run.run(args);
      EXPECT_EQ(result.status, 3) << result.out;
      EXPECT_THAT(result.out, HasSubstr(". " + no_record));
      EXPECT_THAT(result.out, Not(HasSubstr("recorded in")));
    }
    EXPECT_EQ(run.uploaded_skus(), std::vector<std::string>{"A-1"});
  }
}

// The lock is held from the first read of the log on: a run waiting at its
// question keeps it, so a second run cannot upload and record rows that the
// first then writes over with its own older copy of the log.
TEST(LogPath, ARunWaitingAtTheQuestionKeepsTheLogFromASecondRun) {
  SandboxRun run;
  run.add_rows(SKUS);
  run.dir().write("products.csv.log", R"({"posted_skus": ["A-1"]})");
  ChildProcess first(run.command(), "", run.dir().path(), /*keep_input_open=*/true);
  ASSERT_TRUE(first.wait_for(
      [](const std::string& out, const std::string&) {
        return out.find("What would you like to do?: ") != std::string::npos;
      },
      20s));

  const auto second = run.run({"--resume"});
  EXPECT_EQ(second.status, 1) << second.out;
  EXPECT_THAT(after_banner(second.out),
              HasSubstr("Could not read logfile products.csv.log: Another run is using it\n"));
  EXPECT_EQ(run.lookup_count(), 0U) << "the second run looked a product up";

  first.send_input("r\n");
  first.close_input();
  const auto result = first.wait(30s);
  EXPECT_EQ(result.status, 0) << result.out;
  EXPECT_EQ(run.logged_skus(), SKUS) << "the records of the earlier run and of this one";
  EXPECT_EQ(run.uploaded_skus(), std::vector<std::string>(SKUS.begin() + 1, SKUS.end()))
      << "every image once";
}

}  // namespace
}  // namespace orvelle::test_support
