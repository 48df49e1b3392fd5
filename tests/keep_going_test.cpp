/*
 * Runs the command-line uploader against a sandboxed service and folder, then checks its exit
 * status, output, log and report, and the requests that arrived. The full, interrupted and dry
 * runs share one catalogue: set_up_catalogue lays out its files and products, while LISTED and
 * REPORTED hold the text those runs must print and write. A change to a catalogue row therefore
 * has to be carried into both texts and into the product ids the tests expect. The remaining tests
 * build small files of their own. Requests pile up in a SandboxRun across runs, so a test that
 * runs twice in one sandbox must count from where the first run ended.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/run_output.h"
#include "support/sandbox_run.h"

// --keep-going: faulty rows are listed, left out, counted and reported, and
// the run goes on with the others.
namespace orvelle::test_support {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// The line of tildes that closes off the summary above and below.
const std::string RULE = std::string(71, '~') + "\n";

// One fault of each kind among valid rows; K-11 is valid but not on the
// service yet.
const char* const CATALOGUE =
    "sku,image\n"
    "A-1,a.jpg\n"
    "B-2,b.jpg,surplus\n"
    "C-3,c.jpg\n"
    ",x.jpg\n"
    "D-4,missing.jpg\n"
    "E-5,e.jpg\n"
    "C-3,c2.jpg\n"
    "F-6,\n"
    "G-7,empty.jpg\n"
    "H-8,big.jpg\n"
    "I-9,folder\n"
    "J-10,j.jpg\n"
    "K-11,k.jpg\n";

// As validation lists them, in file order: the first C-3 too.
const std::string LISTED =
    "Invalid row 2. Make sure the values correspond to the header\n"
    "Invalid row 3. SKU C-3 is a duplicate.\n"
    "Line 4 contains empty value in sku\n"
    "Image file does not exist: 'missing.jpg'\n"
    "Invalid row 7. SKU C-3 is a duplicate.\n"
    "Line 8 contains empty value in image\n"
    "Image file is empty: 'empty.jpg'\n"
    "Image is too large, max size is 10mb: 'big.jpg'\n"
    "Invalid row 11. Image path is not a regular file: 'folder'\n";

// The report of a whole run, real or dry: the nine faulty rows in file order, each with its line
// from LISTED as the detail, then K-11. B-2's surplus value is not carried over. K-11 has to stay
// last, because the interrupted test cuts its line off the end.
const std::string REPORTED =
    "sku,image,outcome,detail\n"
    "\"B-2\",\"b.jpg\",\"invalid\",\"Invalid row 2. Make sure the values correspond to the "
    "header\"\n"
    "\"C-3\",\"c.jpg\",\"invalid\",\"Invalid row 3. SKU C-3 is a duplicate.\"\n"
    "\"\",\"x.jpg\",\"invalid\",\"Line 4 contains empty value in sku\"\n"
    "\"D-4\",\"missing.jpg\",\"invalid\",\"Image file does not exist: 'missing.jpg'\"\n"
    "\"C-3\",\"c2.jpg\",\"invalid\",\"Invalid row 7. SKU C-3 is a duplicate.\"\n"
    "\"F-6\",\"\",\"invalid\",\"Line 8 contains empty value in image\"\n"
    "\"G-7\",\"empty.jpg\",\"invalid\",\"Image file is empty: 'empty.jpg'\"\n"
    "\"H-8\",\"big.jpg\",\"invalid\",\"Image is too large, max size is 10mb: 'big.jpg'\"\n"
    "\"I-9\",\"folder\",\"invalid\",\"Invalid row 11. Image path is not a regular file: "
    "'folder'\"\n"
    "\"K-11\",\"k.jpg\",\"not_found\",\"the service has no product with this SKU\"\n";

// The catalogue's folder and a service with every product but K-11.
void set_up_catalogue(SandboxRun& run) {
  // The order fixes the ids: a product's id is 100 plus its index, so A-1 is 100, E-5 is 104 and
  // J-10 is 109, and the expected request paths rely on that. X-0 and C-33 are in no catalogue
  // row; they are the SKUs given to two rows when the report is mended. New entries belong at the
  // end.
  const std::vector<std::string> skus = {"A-1", "B-2", "C-3", "D-4",  "E-5", "F-6",
                                         "G-7", "H-8", "I-9", "J-10", "X-0", "C-33"};
  for (std::size_t i = 0; i < skus.size(); ++i) {
    run.service().add_product({skus[i], nlohmann::json(100 + i), nlohmann::json::object()});
  }
  // Rows whose fault lies in the SKU or the number of values still get a good image, so each shows
  // one fault only. missing.jpg is left out on purpose. The content names the file, which lets a
  // test tell which image was uploaded.
  for (const char* image :
       {"a.jpg", "b.jpg", "c.jpg", "c2.jpg", "x.jpg", "e.jpg", "j.jpg", "k.jpg"}) {
    run.dir().write(image, std::string("image ") + image);
  }
  run.dir().write("empty.jpg", "");
  // One byte more than 10 * 1024 * 1024, the smallest size over the limit. Resizing extends the
  // empty file without building ten megabytes in memory.
  std::filesystem::resize_file(run.dir().write("big.jpg", ""), 10485761);
  std::filesystem::create_directory(run.dir() / "folder");
  run.dir().write("products.csv", CATALOGUE);
}

// The PATCH requests the service received, by the path's product id.
std::vector<std::string> patched(SandboxRun& run) {
  std::vector<std::string> paths;
  for (const auto& request : run.service().requests()) {
    // Lookups are recorded among the requests too, so the method tells uploads apart.
    if (request.method == "PATCH") paths.push_back(request.path);
  }
  return paths;
}

// Replaces the first occurrence only, so the searched text must be long enough to hit the intended
// row. Text that is not found fails the test but does not end it, and comes back unchanged.
std::string text_replaced(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  // The check above does not return, and replacing at npos would throw std::out_of_range.
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(KeepGoing, LeavesOutEachFaultyRowReportsItAndUploadsTheOthers) {
  SandboxRun run;
  set_up_catalogue(run);
  const auto result = run.run({"--keep-going", "--report", "report.csv"});
  EXPECT_EQ(result.status, 4) << result.out << result.err;
  // The counts cover all 13 rows: 3 uploaded, 1 unknown to the service, 9 faulty. The report holds
  // the last two groups, hence 10.
  EXPECT_EQ(result.out, run.banner() + LISTED + "Could not find product with SKU K-11\n" + RULE +
                            "3 Images where uploaded on the system.\n"
                            "1 Images where skipped because the SKU could not be retrieved.\n"
                            "9 rows were left out because they are faulty.\n" +
                            RULE + "The report report.csv holds 10 rows.\n");
  EXPECT_EQ(result.err, "");
  // Only the valid rows reached the service.
  EXPECT_THAT(patched(run), ElementsAre("/api/v2/products/100/", "/api/v2/products/104/",
                                        "/api/v2/products/109/"));
  EXPECT_EQ(run.log_text(), R"({"posted_skus": ["A-1", "E-5", "J-10"]})");
  EXPECT_EQ(TempDir::read(run.dir() / "report.csv"), REPORTED);

  // Mended: the images made right, the report's values corrected where the
  // row itself was at fault, K-11 added to the service. A run on the
  // report uploads exactly the rows it lists.
  run.dir().write("missing.jpg", "image missing.jpg");
  run.dir().write("empty.jpg", "image empty.jpg");
  run.dir().write("big.jpg", "image big.jpg");
  run.dir().write("f.jpg", "image f.jpg");
  // The directory has to go before a file can take its name.
  std::filesystem::remove(run.dir() / "folder");
  run.dir().write("folder", "image folder");
  run.service().add_product({"K-11", nlohmann::json(200), nlohmann::json::object()});
  // B-2 needs no edit: its row in the report has already lost the surplus value.
  std::string report = TempDir::read(run.dir() / "report.csv");
  report = text_replaced(report, "\"\",\"x.jpg\"", "\"X-0\",\"x.jpg\"");
  // The image is part of the search because the first C-3 row comes earlier in the report.
  // Renaming the second one clears the duplicate for both rows.
  report = text_replaced(report, "\"C-3\",\"c2.jpg\"", "\"C-33\",\"c2.jpg\"");
  report = text_replaced(report, "\"F-6\",\"\"", "\"F-6\",\"f.jpg\"");
  run.dir().write("mended.csv", report);
  // The service still holds the first run's three uploads; the retry's paths start after them.
  const auto uploaded_before = patched(run).size();
  // Started directly because the input is mended.csv. It runs in the sandbox folder, where the
  // relative image names resolve, and talks to the same service.
  const auto retry = run_process({orvelle_binary(), "mended.csv", "--server", run.service().url(),
                                  "--token", SandboxRun::TOKEN, "--keep-going"},
                                 "", run.dir().path());
  EXPECT_EQ(retry.status, 0) << retry.out << retry.err;
  const auto paths = patched(run);
  EXPECT_THAT(
      std::vector<std::string>(paths.begin() + static_cast<long>(uploaded_before), paths.end()),
      ElementsAre("/api/v2/products/101/", "/api/v2/products/102/", "/api/v2/products/110/",
                  "/api/v2/products/103/", "/api/v2/products/111/", "/api/v2/products/105/",
                  "/api/v2/products/106/", "/api/v2/products/107/", "/api/v2/products/108/",
                  "/api/v2/products/200/"));
  // C-33 and C-3 began as duplicates, so this makes sure each got the image of its own row.
  EXPECT_EQ(run.service().image("111")->bytes, "image c2.jpg");
  EXPECT_EQ(run.service().image("102")->bytes, "image c.jpg");
}

// A run stopped part way reports the rows it left out as well, each in its
// place among the rows it never reached.
TEST(KeepGoing, AnInterruptedRunReportsTheRowsItLeftOut) {
  SandboxRun run;
  set_up_catalogue(run);
  // The interruption comes at the lookup of J-10, after A-1 and E-5 were uploaded. J-10 itself
  // then counts as not reached, and so does K-11, which was never found to be unknown.
  const auto result =
      run.run_interrupted_at_lookup("J-10", {"--keep-going", "--report", "report.csv"});
  EXPECT_EQ(result.status, 1) << result.out << result.err;
  EXPECT_EQ(run.log_text(), R"({"posted_skus": ["A-1", "E-5"]})");
  const std::string not_found_k11 =
      "\"K-11\",\"k.jpg\",\"not_found\",\"the service has no product with this SKU\"\n";
  // The nine faulty rows stay as in a whole run; only the K-11 line gives way to the two rows not
  // reached.
  EXPECT_EQ(TempDir::read(run.dir() / "report.csv"),
            REPORTED.substr(0, REPORTED.size() - not_found_k11.size()) +
                "\"J-10\",\"j.jpg\",\"not_reached\",\"the run was interrupted\"\n"
                "\"K-11\",\"k.jpg\",\"not_reached\",\"the run was interrupted\"\n");
}

TEST(KeepGoing, ADryRunListsTheSameAndLooksUpTheRest) {
  // The first element spells out its type because the loop deduces the list's type from it. Each
  // pass builds a new sandbox, so the lookup count starts at zero.
  for (const std::vector<std::string>& jobs : {std::vector<std::string>{}, {"--jobs", "4"}}) {
    SCOPED_TRACE(jobs.empty() ? "row after row" : "rows side by side");
    SandboxRun run;
    set_up_catalogue(run);
    std::vector<std::string> args = {"-k", "--dry-run", "--report", "report.csv"};
    args.insert(args.end(), jobs.begin(), jobs.end());
    const auto result = run.run(args);
    EXPECT_EQ(result.status, 4) << result.out << result.err;
    EXPECT_THAT(after_banner(result.out), StartsWith(LISTED));
    // Matched as a part of the output, since the lines for the single rows come before it. The
    // four valid rows split into 3 found and 1 not found, which makes the four lookups counted
    // below.
    EXPECT_THAT(result.out, HasSubstr(RULE +
                                      "3 Images would be uploaded on the system.\n"
                                      "0 Images would be skipped because the product lookup "
                                      "failed.\n"
                                      "1 Images would be skipped because the SKU was not found.\n"
                                      "9 rows were left out because they are faulty.\n" +
                                      RULE));
    EXPECT_THAT(result.out, HasSubstr("Would upload image j.jpg for SKU J-10\n"));
    EXPECT_THAT(patched(run), IsEmpty());
    EXPECT_FALSE(std::filesystem::exists(run.dir() / "products.csv.log"));
    // Looked up: the valid rows, and only those.
    EXPECT_EQ(run.lookup_count(), 4u);
    EXPECT_EQ(TempDir::read(run.dir() / "report.csv"), REPORTED);
  }
}

TEST(KeepGoing, ChangesNothingWhereNoRowIsFaulty) {
  std::vector<ProcessResult> results;
  // Index 0 holds the run without the option and index 1 the run with it; the comparisons below
  // depend on that order.
  for (const bool keep_going : {false, true}) {
    SandboxRun run;
    run.add_rows({"A-1", "B-2"});
    results.push_back(
        run.run(keep_going ? std::vector<std::string>{"-k"} : std::vector<std::string>{}));
    EXPECT_EQ(run.log_text(), R"({"posted_skus": ["A-1", "B-2"]})");
  }
  EXPECT_EQ(results[1].status, 0);
  EXPECT_EQ(results[1].status, results[0].status);
  // The runs used separate sandboxes, so the banner is taken off before comparing.
  EXPECT_EQ(after_banner(results[1].out), after_banner(results[0].out));
  EXPECT_EQ(results[1].err, results[0].err);
}

// The faults of the file itself stop a run that keeps going, and so does an
// image that is the log or the report: leaving its row out would still write
// the log or the report over it.
TEST(KeepGoing, StillStopsWhereLeavingRowsOutWouldNotHelp) {
  SandboxRun run;
  run.add_rows({"A-1"});
  run.dir().write("log.json", "the image");
  run.dir().write("report.csv", "the other image");
  // Each case gives the file's content, the extra options and the whole output expected after the
  // banner. In the last one, the byte 0xFF can never occur in UTF-8.
  const struct {
    const char* name;
    std::string content;
    std::vector<std::string> options;
    std::string out;
  } cases[] = {
      {"an image that is the log",
       "sku,image\nA-1,0.jpg\nB-2,log.json\n",
       {"--logfile", "log.json"},
       "Invalid row 2. Image path is the logfile: 'log.json'\n"},
      {"an image that is the report",
       "sku,image\nA-1,0.jpg\nB-2,report.csv\n",
       {"--report", "report.csv"},
       "Invalid row 2. Image path is the report: 'report.csv'\n"},
      {"a header without the image column",
       "sku,picture\nA-1,0.jpg\n",
       {},
       "Mandatory field is missing in the CSV header: image\n"},
      {"a row that is not UTF-8",
       "sku,image\nA-1,0.jpg\nB\xFF,0.jpg\n",
       {},
       "Oops, could not read products.csv as a valid *.csv file. Please check the file.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    run.dir().write("products.csv", c.content);
    std::vector<std::string> args = {"--keep-going"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const auto result = run.run(args);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(after_banner(result.out), c.out);
    EXPECT_EQ(result.err, "");
  }
  // Checked after all the cases, which share one sandbox: none of them may have touched either
  // file or sent a request, not even for the valid row A-1.
  EXPECT_EQ(TempDir::read(run.dir() / "log.json"), "the image");
  EXPECT_EQ(TempDir::read(run.dir() / "report.csv"), "the other image");
  EXPECT_TRUE(run.service().requests().empty());
}

// The first row of a SKU repeated much later is listed in its place, and
// the listing stops at a thousand rows as a dry run's does.
TEST(KeepGoing, ListsAThousandFaultyRowsInFileOrderThenCountsTheRest) {
  SandboxRun run;
  run.service().add_product({"ok", nlohmann::json(7), nlohmann::json::object()});
  run.dir().write("a.jpg", "jpeg");
  std::string content = "sku,image\nD,a.jpg\n";
  // Rows 2 to 1100 lack an image, 1099 in all. With the two D rows, 1 and 1102, that makes 1101
  // faulty; row 1101 is the one valid row.
  for (int i = 2; i <= 1100; ++i) content += "s" + std::to_string(i) + ",\n";
  content += "ok,a.jpg\nD,a.jpg\n";
  run.dir().write("products.csv", content);
  const auto result = run.run({"--keep-going"});
  EXPECT_EQ(result.status, 4) << result.out;
  // Row 1 turns out to be a duplicate only at row 1102, yet it must be listed first, so its place
  // cannot depend on when the fault is found.
  EXPECT_THAT(result.out, StartsWith(run.banner() + "Invalid row 1. SKU D is a duplicate.\n"
                                                    "Line 2 contains empty value in image\n"));
  EXPECT_THAT(result.out, HasSubstr("Line 1000 contains empty value in image\n"
                                    "101 more rows are faulty; the first 1000 are listed above.\n" +
                                    RULE +
                                    "1 Images where uploaded on the system.\n"
                                    "1101 rows were left out because they are faulty.\n" +
                                    RULE));
  EXPECT_EQ(result.out.find("Line 1001"), std::string::npos);
  EXPECT_EQ(run.log_text(), R"({"posted_skus": ["ok"]})");
}

}  // namespace
}  // namespace orvelle::test_support
