/*
 * Runs the command with --report against a sandbox service and compares the CSV it leaves with how
 * each row ended. Answers that should go wrong are scripted before the command starts, lookups by
 * SKU and uploads by product id. After the run, report_rows checks and strips the report's header,
 * and patched_paths picks the uploads out of the requests the service recorded. The first test
 * also feeds a report back in as the input of a second run, so its quoting has to survive the
 * round trip.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/sandbox_run.h"

// The report of the rows a run did not upload, and runs on it.
namespace orvelle::test_support {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// The first two columns are those of the input file, which lets a report serve as input. The line
// break belongs to the constant, so a header with further columns does not match.
const std::string REPORT_HEADER = "sku,image,outcome,detail\n";

// The report's lines after its header line; fails when it has none.
std::string report_rows(const std::filesystem::path& report) {
  const std::string text = TempDir::read(report);
  EXPECT_TRUE(text.starts_with(REPORT_HEADER)) << text;
  const auto first_break = text.find('\n');
  // The EXPECT above does not end the function. Without this return, npos + 1 would wrap to 0 and
  // the whole text would pass for rows.
  if (first_break == std::string::npos) return "<no header line>";
  return text.substr(first_break + 1);
}

// The PATCH requests the service received, by the path's product id.
std::vector<std::string> patched_paths(SandboxRun& run) {
  std::vector<std::string> paths;
  // Paths keep the order of the requests and a repeated upload appears twice, so ElementsAre on
  // them checks order and count as well.
  for (const auto& request : run.service().requests()) {
    if (request.method == "PATCH") paths.push_back(request.path);
  }
  return paths;
}

// Names only, without descending into folders. The set makes comparisons independent of the order
// in which the directory is listed, which is unspecified.
std::set<std::string> files_in(const TempDir& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

TEST(Report, ListsEveryRowNotUploadedAndARunOnItUploadsExactlyThose) {
  SandboxRun run;
  // SKUs and images with delimiters, quotes, a line break, a leading space
  // and non-ASCII, each row ending in a different way.
  const std::vector<std::pair<std::string, int>> products = {{"A-1", 100},         {"B,2", 101},
                                                             {"C\"3", 102},        {" D\n4", 103},
                                                             {"E\xC3\xA9-5", 104}, {"F;6", 105}};
  // The ids are fixed here because the upload script and the expected paths below name them, such
  // as 104 for the fifth product.
  for (const auto& [sku, id] : products) run.service().add_product({sku, nlohmann::json(id)});
  for (const char* image : {"a.jpg", "b, 1.jpg", "c.jpg", "d.jpg", "e.jpg", "f.jpg"}) {
    run.dir().write(image, std::string("image ") + image);
  }
  run.dir().write("products.csv",
                  "sku,image\n"
                  "A-1,a.jpg\n"
                  "\"B,2\",\"b, 1.jpg\"\n"
                  "C\"3,c.jpg\n"
                  "\" D\n4\",d.jpg\n"
                  "E\xC3\xA9-5,e.jpg\n"
                  "F;6,f.jpg\n");
  // Four rows fail in four ways: a 200 without results, a refused lookup, a failing lookup, and
  // for product 104 a lookup that works but an upload that fails. The first and last rows are left
  // to succeed.
  run.service().script_lookup("B,2", answer(200, R"({"results": []})"));
  run.service().script_lookup("C\"3", answer(403));
  run.service().script_lookup(" D\n4", answer(500, R"({"detail": "The catalogue is down."})"));
  run.service().script_upload("104", answer(500));

  const auto result = run.run({"--report", "failed.csv"});
  EXPECT_EQ(result.status, 4) << result.out;
  // The report line comes after the rule that closes the summary and is the last output.
  EXPECT_TRUE(
      result.out.ends_with(std::string(71, '~') + "\nThe report failed.csv holds 4 rows.\n"))
      << result.out;
  // The two SKUs logged here and the four rows reported below make up the six of the input, so no
  // row is lost or counted twice.
  EXPECT_EQ(run.log_text(), R"({"posted_skus": ["A-1", "F;6"]})");
  const std::string rows = report_rows(run.dir() / "failed.csv");
  // The quote inside C"3 is doubled and every field is quoted. The match stops after the upload's
  // HTTP 500, since more detail may follow; the next check only wants that field closed.
  EXPECT_THAT(rows, testing::StartsWith(
                        "\"B,2\",\"b, 1.jpg\",\"not_found\",\"the service has no product with "
                        "this SKU\"\n"
                        "\"C\"\"3\",\"c.jpg\",\"no_permission\",\"HTTP 403: Scripted answer.\"\n"
                        "\" D\n4\",\"d.jpg\",\"lookup_failed\",\"HTTP 500: The catalogue is "
                        "down.\"\n"
                        "\"E\xC3\xA9-5\",\"e.jpg\",\"upload_failed\",\"the service answered HTTP "
                        "500"))
      << rows;
  EXPECT_TRUE(rows.ends_with("\"\n")) << rows;
  EXPECT_EQ(std::count(rows.begin(), rows.end(), '\n'), 5) << "4 rows, one over two lines";

  // Once the service is mended, a run on the report uploads exactly its rows.
  for (const char* sku : {"B,2", "C\"3", " D\n4"}) run.service().script_lookup(sku, {});
  // An empty script takes the scripted failure away, so product 104 accepts its image this time.
  run.service().script_upload("104", {});
  // The service keeps the requests of both runs, so the earlier uploads, failed tries included,
  // are counted in order to be skipped below.
  const auto uploaded_before = patched_paths(run).size();
  // The command line is spelled out because the input is now failed.csv. It runs in the same
  // folder, where the image names in the report still resolve.
  const auto retry = run_process({orvelle_binary(), "failed.csv", "--server", run.service().url(),
                                  "--token", SandboxRun::TOKEN, "--report", "again.csv"},
                                 "", run.dir().path());
  EXPECT_EQ(retry.status, 0) << retry.out;
  // Held in a variable because patched_paths returns a new vector at each call, and begin and end
  // must come from the same one.
  const auto paths = patched_paths(run);
  EXPECT_THAT(
      std::vector<std::string>(paths.begin() + static_cast<long>(uploaded_before), paths.end()),
      ElementsAre("/api/v2/products/101/", "/api/v2/products/102/", "/api/v2/products/103/",
                  "/api/v2/products/104/"));
  EXPECT_EQ(run.service().image("101")->file_name, "b, 1.jpg");
  // The log is named after the input, so this run gets its own and never meets products.csv.log.
  // Quote, line break and non-ASCII letter are written as JSON escapes.
  EXPECT_EQ(TempDir::read(run.dir() / "failed.csv.log"),
            "{\"posted_skus\": [\"B,2\", \"C\\\"3\", \" D\\n4\", \"E\\u00e9-5\"]}");
  // Nothing left to report: the file holds its header alone.
  EXPECT_EQ(report_rows(run.dir() / "again.csv"), "");
  EXPECT_THAT(retry.out, HasSubstr("\nThe report again.csv holds 0 rows.\n"));
}

// An answer the run could not use has no status to tell; why it could not
// be used is the detail.
TEST(Report, ALookupWhoseAnswerCannotBeUsedTellsWhy) {
  SandboxRun run;
  // add_rows numbers the images from 0, so B-2, the second row, has 1.jpg.
  run.add_rows({"A-1", "B-2"});
  run.service().script_lookup("B-2", sandbox::Script().endless_body());
  const auto result = run.run({"--report", "failed.csv"});
  EXPECT_EQ(result.status, 4) << result.out;
  const std::string rows = report_rows(run.dir() / "failed.csv");
  EXPECT_THAT(rows, testing::StartsWith("\"B-2\",\"1.jpg\",\"lookup_failed\",\"the answer of the "
                                        "service at " +
                                        run.service().url()))
      << rows;
  // Only the fixed words around the reason are compared; the reason itself is left open.
  EXPECT_THAT(rows, HasSubstr(" could not be used: ")) << rows;
}

TEST(Report, RowsNeverTriedAfterAStopAreNotReached) {
  struct Case {
    const char* what;
    bool interrupt;
    int status;
    // Matched as the start of the detail field, so the reason after "could not be reached: " may
    // vary.
    std::string detail;
  };
  const Case cases[] = {
      {"interrupted", true, 1, "the run was interrupted"},
      {"service lost", false, 3, "the service could not be reached: "},
  };
  // Each case gets a sandbox of its own, or the second would find the first one's log and stop at
  // the question about it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SandboxRun run;
    run.add_rows({"A-1", "B-2", "C-3"});
    ProcessResult result;
    // Both cases break off at the lookup of B-2, after A-1 is uploaded. B-2 therefore counts as
    // not reached, although its lookup had begun.
    if (c.interrupt) {
      result = run.run_interrupted_at_lookup("B-2", {"--report", "left.csv"});
    } else {
      run.service().script_lookup("B-2", dropped(100));
      result = run.run({"--report", "left.csv"});
    }
    EXPECT_EQ(result.status, c.status) << result.out << result.err;
    const std::string rows = report_rows(run.dir() / "left.csv");
    EXPECT_THAT(rows, testing::StartsWith("\"B-2\",\"1.jpg\",\"not_reached\",\"" + c.detail))
        << rows;
    EXPECT_THAT(rows, HasSubstr("\n\"C-3\",\"2.jpg\",\"not_reached\",\"" + c.detail)) << rows;
    EXPECT_THAT(result.out, HasSubstr("The report left.csv holds 2 rows.\n"));
    // The temporary file became the report; nothing else is left.
    EXPECT_EQ(files_in(run.dir()), (std::set<std::string>{"0.jpg", "1.jpg", "2.jpg", "left.csv",
                                                          "products.csv", "products.csv.log"}));
  }
}

TEST(Report, OneThatCannotBeWrittenStopsTheRunBeforeAnyLookup) {
  struct Case {
    const char* report;
    std::string message;
  };
  // The last two cases name one file in two spellings, so comparing the names as text would not be
  // enough. That file does not exist yet when the command has to recognise it.
  const Case cases[] = {
      {"no/such/folder.csv",
       "Could not write the report no/such/folder.csv: No such file or directory\n"},
      {"sub", "Could not write the report sub: It is not a regular file\n"},
      {"products.csv.log", "Could not write the report products.csv.log: It is the logfile\n"},
      {"./products.csv.log", "Could not write the report ./products.csv.log: It is the logfile\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.report);
    SandboxRun run;
    run.add_rows({"A-1"});
    std::filesystem::create_directory(run.dir() / "sub");
    const auto result = run.run({"--report", c.report});
    EXPECT_EQ(result.status, 1);
    // Position 0 after the banner means that nothing else was printed before the message.
    EXPECT_EQ(result.out.substr(run.banner().size()).find(c.message), 0u) << result.out;
    // Not even the sign-in was sent, so the report path is checked before the service is
    // contacted.
    EXPECT_THAT(run.service().requests(), IsEmpty());
    EXPECT_FALSE(std::filesystem::exists(run.dir() / "products.csv.log"));
  }
}

}  // namespace
}  // namespace orvelle::test_support
