#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <vector>

#include "support/sandbox_run.h"

// Runs whose own writes fail: standard output closed by its reader, the log
// past the file-size limit, the terminal hung up. The signals such faults
// raise must not kill the run between an upload and its record.
namespace orvelle::test_support {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

const std::vector<std::string> SKUS = {"A-1", "B-2", "C-3"};

TEST(WriteFaults, StandardOutputClosedWhileAnUploadIsAnswered) {
  SandboxRun run;
  run.add_rows(SKUS);
  // B-2's upload is answered late, so its reader can leave meanwhile; the
  // trace of the upload is then the first line that cannot be written.
  run.service().script_upload("101", delayed(3s));
  ChildProcess child(run.command({"--verbose"}), "", run.dir().path());
  ASSERT_TRUE(eventually([&] { return run.uploaded_skus().size() == 2; }, 20s));
  child.close_output();
  const auto result = child.wait(30s);

  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_EQ(result.err, "Could not write to standard output: Broken pipe\n");
  EXPECT_EQ(run.logged_skus(), (std::vector<std::string>{"A-1", "B-2"}))
      << "the service acknowledged B-2 before the trace failed";
  EXPECT_EQ(run.logged_skus(), run.acknowledged_skus());
}

TEST(WriteFaults, LogPastTheFileSizeLimit) {
  SandboxRun run;
  run.add_rows(SKUS);
  // Room for {"posted_skus": ["A-1", "B-2"]} (31 bytes) and a little more,
  // not for the third element. The child meets the limit with SIGXFSZ at
  // its default action, as a shell's ulimit leaves it.
  std::vector<std::string> argv{"/usr/bin/prlimit", "--fsize=33"};
  for (const auto& arg : run.command()) argv.push_back(arg);
  const auto result = run_process(argv, "", run.dir().path());

  EXPECT_EQ(result.status, 1) << result.out << result.err;
  EXPECT_THAT(result.out, HasSubstr("Could not write logfile products.csv.log: File too large"));
  EXPECT_EQ(run.log_text(), R"({"posted_skus": ["A-1", "B-2"]})")
      << "the cut element is taken back, so the log stays readable";
  EXPECT_EQ(run.acknowledged_skus(), SKUS) << "C-3 went out before its record failed";
  const auto resumed = run.run({}, "r\n");
  EXPECT_EQ(resumed.status, 0) << resumed.out;
  EXPECT_EQ(run.logged_skus(), SKUS);
}

TEST(WriteFaults, HangUpDuringAnUploadEndsAsAnInterrupt) {
  SandboxRun run;
  run.add_rows(SKUS);
  run.service().script_upload("101", delayed(3s));
  ChildProcess child(run.command(), "", run.dir().path());
  ASSERT_TRUE(eventually([&] { return run.uploaded_skus().size() == 2; }, 20s));
  child.send_signal(SIGHUP);
  const auto result = child.wait(30s);

  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err,
            "1 upload is recorded in products.csv.log; run again and answer \"r\" to resume.\n"
            "Aborted!\n");
  EXPECT_EQ(run.logged_skus(), (std::vector<std::string>{"A-1"}));
}

}  // namespace
}  // namespace orvelle::test_support
