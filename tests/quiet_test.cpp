#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/process.h"
#include "support/sandbox_run.h"

// --quiet: no banner and no messages about single rows; what needs a
// person stays.
namespace orvelle::test_support {
namespace {

using ::testing::HasSubstr;

const std::string RULE = std::string(71, '~') + "\n";

// Rows of every kind that leaves a run going: uploaded, not found, 403, a
// lookup gone wrong, and one left out by --keep-going.
void set_up_mixed_rows(SandboxRun& run) {
  run.add_rows({"A-1", "B-2", "C-3", "D-4"});
  run.service().script_lookup("B-2", answer(200, R"({"results": []})"));
  run.service().script_lookup("C-3", answer(403));
  run.service().script_lookup("D-4", answer(500));
  run.dir().write("products.csv", TempDir::read(run.dir() / "products.csv") + "E-5,missing.jpg\n");
}

TEST(Quiet, LeavesOutTheBannerAndEveryRowsMessageButKeepsTheSummary) {
  const std::string summary = RULE +
                              "1 Images where uploaded on the system.\n"
                              "2 Images where skipped because the SKU could not be retrieved.\n"
                              "1 rows were left out because they are faulty.\n" +
                              RULE;
  for (const std::string quiet : {"-q", "--quiet"}) {
    SandboxRun run;
    set_up_mixed_rows(run);
    const auto loud = run.run({"--keep-going"});
    EXPECT_EQ(loud.status, 4) << loud.out << loud.err;
    EXPECT_THAT(loud.out, HasSubstr("Could not find product with SKU B-2"));
    EXPECT_THAT(loud.out, HasSubstr("Image file does not exist: 'missing.jpg'"));

    SandboxRun quiet_run;
    set_up_mixed_rows(quiet_run);
    const auto result = quiet_run.run({quiet, "--keep-going"});
    EXPECT_EQ(result.status, 4) << result.out << result.err;
    EXPECT_EQ(result.out, summary);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(quiet_run.log_text(), R"({"posted_skus": ["A-1"]})");
  }
}

TEST(Quiet, ADryRunSaysOnlyWhatItWouldDo) {
  SandboxRun run;
  run.add_rows({"A-1", "B-2"});
  run.service().script_lookup("B-2", answer(200, R"({"results": []})"));
  const auto result = run.run({"-qn"});
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_EQ(result.out, RULE +
                            "1 Images would be uploaded on the system.\n"
                            "0 Images would be skipped because the product lookup failed.\n"
                            "1 Images would be skipped because the SKU was not found.\n" +
                            RULE);
}

// What ends the run is still said, with its hint, and so are questions.
TEST(Quiet, KeepsTheErrorsThatEndTheRunAndTheQuestions) {
  {
    SandboxRun run;
    run.add_rows({"A-1"});
    run.dir().write("products.csv", "sku,image\nA-1,missing.jpg\n");
    const auto result = run.run({"-q"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "Image file does not exist: 'missing.jpg'\n");
    EXPECT_THAT(result.err, HasSubstr("--dry-run lists every faulty row"));
  }
  {
    SandboxRun run;
    run.add_rows({"A-1", "B-2"});
    run.dir().write("products.csv.log", R"({"posted_skus": ["A-1"]})");
    const auto result = run.run({"-q"}, "r\n");
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_THAT(result.out, HasSubstr("What would you like to do?: "));
    EXPECT_THAT(result.out, HasSubstr("1 Images where uploaded on the system.\n"));
    EXPECT_THAT(result.out, ::testing::Not(HasSubstr("Running utility")));
  }
  {
    // A dry run that stops at its faulty rows lists them, and counts those
    // past the listed ones.
    SandboxRun run;
    std::string content = "sku,image\n";
    for (int i = 1; i <= 1002; ++i) content += "s" + std::to_string(i) + ",\n";
    run.dir().write("products.csv", content);
    const auto result = run.run({"-qn"});
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(result.out.starts_with("Line 1 contains empty value in image\n")) << result.out;
    EXPECT_THAT(result.out, HasSubstr("Line 1000 contains empty value in image\n"
                                      "2 more rows are faulty; the first 1000 are listed above.\n"
                                      "Please correct the mistake(s) then re-upload.\n"));
  }
}

// What a person asked for besides stays too: the trace of --verbose on
// standard output and the lines of --stats on standard error.
TEST(Quiet, KeepsTheTraceAndTheStatsLines) {
  SandboxRun run;
  run.add_rows({"A-1", "B-2"});
  // Four requests of 400 ms: a line of --stats 1 comes on the way.
  run.service().set_slowdown(std::chrono::milliseconds{400});
  const auto result = run.run({"-q", "--verbose", "--stats", "1"});
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_THAT(result.out, ::testing::Not(HasSubstr("Running utility")));
  EXPECT_THAT(result.out, HasSubstr(" Retrieving product ID for SKU B-2\n"));
  EXPECT_THAT(result.out, HasSubstr(" Uploaded image 1.jpg for SKU B-2\n"));
  EXPECT_THAT(result.err, HasSubstr("/2 rows ("));
}

}  // namespace
}  // namespace orvelle::test_support
