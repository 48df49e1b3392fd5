/*
 * Runs the command with --dry-run and compares its output, exit status and side effects with exact
 * expectations. One table-driven test puts the same five rows through different logs and lookup
 * answers, then checks the printed text, the report, the requests the service received and the
 * state of the log. Two fixture tests feed faulty input instead, one for the wording and order of
 * the messages, one for the cap on how many are listed.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/sandbox_run.h"
#include "support/validation_run.h"

// The dry run: every fault of the input listed, every pending row looked
// up, nothing uploaded and no log written.
namespace orvelle::test_support {
namespace {

using ::testing::HasSubstr;

const std::string RULE = std::string(71, '~') + "\n";

TEST(DryRun, LooksEveryRowUpButUploadsNothingAndWritesNoLog) {
  struct Case {
    const char* what;
    // When empty, no log is written before the run, and none may exist after it.
    std::optional<std::string> log;  // the log found, if any
    // Adds a 403 for C-3 and a 500 for D-4; B-2 is not found in every case.
    bool lookups_fail;
    std::string messages;
    std::string summary;
    // Without the header line; its newlines are counted to get the number of rows the last output
    // line must name.
    std::string report;  // its rows
    // 4 once lookups fail; a SKU that is merely not found leaves it 0.
    int status;
    std::vector<std::string> options = {};
  };
  // The extra key and the trailing zero of 1.50 make a rewritten log likely to differ from the
  // original bytes, which are compared after the run.
  const std::string log_of_e5 = R"({"posted_skus": ["E-5"], "note": 1.50})";
  // The rows before E-5 when every lookup but B-2's finds its product.
  const std::string up_to_d4 =
      "Would upload image 0.jpg for SKU A-1\n"
      "Could not find product with SKU B-2\n"
      "Would upload image 2.jpg for SKU C-3\n"
      "Would upload image 3.jpg for SKU D-4\n";
  // The line for failed lookups is expected even at 0, while the logfile line is expected only in
  // the cases where E-5 counts as logged.
  const std::string none_failed =
      "0 Images would be skipped because the product lookup failed.\n"
      "1 Images would be skipped because the SKU was not found.\n";
  const std::string not_found_b2 =
      "\"B-2\",\"1.jpg\",\"not_found\",\"the service has no product with this SKU\"\n";
  // The counts in each summary add up to the five rows: 2 + 2 + 1 in the first case, 3 + 0 + 1 + 1
  // where the log holds E-5. In the cut log the unfinished "A is dropped, so 1 SKU is recovered.
  const Case cases[] = {
      {"every outcome, no log", std::nullopt, true,
       "Would upload image 0.jpg for SKU A-1\n"
       "Could not find product with SKU B-2\n"
       "You do not have permission to edit/view products.\n"
       "Something went wrong while retrieving product ID for SKU D-4\n"
       "Skipping SKU D-4\n"
       "Would upload image 4.jpg for SKU E-5\n",
       "2 Images would be uploaded on the system.\n"
       "2 Images would be skipped because the product lookup failed.\n"
       "1 Images would be skipped because the SKU was not found.\n",
       "\"B-2\",\"1.jpg\",\"not_found\",\"the service has no product with this SKU\"\n"
       "\"C-3\",\"2.jpg\",\"no_permission\",\"HTTP 403: Scripted answer.\"\n"
       "\"D-4\",\"3.jpg\",\"lookup_failed\",\"HTTP 500: Scripted answer.\"\n",
       4},
      {"a log read as resuming would, no failure", log_of_e5, false, up_to_d4,
       "3 Images would be uploaded on the system.\n" + none_failed +
           "1 Images were already in the logfile.\n",
       not_found_b2, 0},
      {"a cut log, read up to the cut", std::string("{\"posted_skus\": [\"E-5\", \"A"), false,
       "The logfile products.csv.log was cut short; 1 SKUs were recovered.\n" + up_to_d4,
       "3 Images would be uploaded on the system.\n" + none_failed +
           "1 Images were already in the logfile.\n",
       not_found_b2, 0},
      {"a log read as starting over would, with --restart",
       log_of_e5,
       false,
       up_to_d4 + "Would upload image 4.jpg for SKU E-5\n",
       "4 Images would be uploaded on the system.\n" + none_failed,
       not_found_b2,
       0,
       {"--restart"}},
      {"a damaged log, left where it is", std::string("{\"posted_skus\": 1}"), false,
       "Could not read logfile, using empty log.\n" + up_to_d4 +
           "Would upload image 4.jpg for SKU E-5\n",
       "4 Images would be uploaded on the system.\n" + none_failed, not_found_b2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SandboxRun run;
    run.add_rows({"A-1", "B-2", "C-3", "D-4", "E-5"});
    if (c.log) run.dir().write("products.csv.log", *c.log);
    // A 200 with an empty result list means not found, not a failed lookup.
    run.service().script_lookup("B-2", answer(200, R"({"results": []})"));
    if (c.lookups_fail) {
      run.service().script_lookup("C-3", answer(403));
      run.service().script_lookup("D-4", answer(500));
    }
    // No answer is given: a dry run asks nothing.
    std::vector<std::string> args{"--dry-run", "--report", "dry.csv"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const auto result = run.run(args);
    EXPECT_EQ(result.status, c.status) << result.out;
    const auto rows = std::count(c.report.begin(), c.report.end(), '\n');
    EXPECT_EQ(result.out, run.banner() + c.messages + RULE + c.summary + RULE +
                              "The report dry.csv holds " + std::to_string(rows) +
                              (rows == 1 ? " row.\n" : " rows.\n"));
    const std::string report = TempDir::read(run.dir() / "dry.csv");
    // Skips the header line. Without a newline, npos + 1 wraps to 0 and the whole text is
    // compared.
    EXPECT_EQ(report.substr(report.find('\n') + 1), c.report);
    bool logged_row_looked_up = false;
    for (const auto& request : run.service().requests()) {
      EXPECT_NE(request.method, "PATCH") << request.path;
      if (request.query_value("sku__exact") == std::optional<std::string>("E-5")) {
        logged_row_looked_up = true;
      }
    }
    // E-5 must be looked up exactly when the summary does not count it as logged, so a restart or
    // a damaged log brings its lookup back.
    EXPECT_EQ(logged_row_looked_up, c.summary.find("already in the logfile") == std::string::npos);
    if (c.log) {
      EXPECT_EQ(run.log_text(), *c.log);
      // The damaged log must not be moved aside either.
      EXPECT_FALSE(std::filesystem::exists(run.dir() / "products.csv.log.damaged"));
    } else {
      EXPECT_FALSE(std::filesystem::exists(run.dir() / "products.csv.log"));
    }
  }
}

// Rows count from 1 after the header. Row 3 breaks two rules and row 4 has two empty values, so
// each gives two messages; rows 1 and 7 are sound and give none.
TEST_F(ValidationRun, ADryRunListsTheFaultsOfEveryRow) {
  const std::string content =
      "sku,image\n"
      "a,a.jpg\n"
      "b,a.jpg,surplus\n"
      "a,missing.jpg\n"
      ",\n"
      "c,sub\n"
      "d,big.jpg\n"
      "e,a.jpg\n";
  const Outcome listed = run("in.csv", content, {"--dry-run"});
  EXPECT_EQ(listed.status, 1);
  EXPECT_EQ(listed.out,
            "Invalid row 2. Make sure the values correspond to the header\n"
            "Invalid row 3. SKU a is a duplicate.\n"
            "Image file does not exist: 'missing.jpg'\n"
            "Line 4 contains empty value in sku\n"
            "Line 4 contains empty value in image\n"
            "Invalid row 5. Image path is not a regular file: 'sub'\n"
            "Image is too large, max size is 10mb: 'big.jpg'\n"
            "Please correct the mistake(s) then re-upload.\n");
  EXPECT_EQ(listed.err,
            "--dry-run lists every faulty row; --keep-going leaves them out and uploads the "
            "others.\n");

  // A run without it stops at the first row that stops it.
  const Outcome stopped = run("in.csv", content);
  EXPECT_EQ(stopped.status, 1);
  // Equality, not a substring, shows that nothing after row 2 was reported.
  EXPECT_EQ(stopped.out, "Invalid row 2. Make sure the values correspond to the header\n");
}

TEST_F(ValidationRun, ADryRunListsAThousandFaultyRowsThenCountsTheRest) {
  std::string content = "sku,image\n";
  // Each row has an empty image and so exactly one fault: 1003 rows leave 3 beyond the 1000
  // listed.
  for (int i = 1; i <= 1003; ++i) content += "s" + std::to_string(i) + ",\n";
  const Outcome listed = run("in.csv", content, {"--dry-run"});
  EXPECT_EQ(listed.status, 1);
  EXPECT_THAT(listed.out, HasSubstr("Line 1000 contains empty value in image\n"
                                    "3 more rows are faulty; the first 1000 are listed above.\n"
                                    "Please correct the mistake(s) then re-upload.\n"));
  EXPECT_EQ(listed.out.find("Line 1001"), std::string::npos);
  EXPECT_TRUE(listed.out.starts_with("Line 1 contains empty value in image\n"));
}

}  // namespace
}  // namespace orvelle::test_support
