/*
 * Runs the real command as a child process against a sandbox service held by a SandboxRun, then
 * compares its output, exit status, progress log and the uploads the service received. Most tests
 * add rows, write an earlier log or script an answer, run the command, and then check. The service
 * and the folder outlive a single run, so a second run in the same test resumes from what the
 * first left behind. Tests that must act in mid-run start a ChildProcess, hold it on a delayed
 * answer, and wait for a visible sign of progress before they interrupt it or edit its input.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/pty.h"
#include "support/run_output.h"
#include "support/sandbox_run.h"

// Whole runs against the sandbox service: uploads, the progress log and
// resuming.
namespace orvelle::test_support {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Ends in a plain newline, so it does not fit the terminal test, where lines end in "\r\n"; that
// test builds its row of 71 tildes anew.
const std::string SUMMARY_RULE = std::string(71, '~') + "\n";

// Fits only runs with nothing skipped and nothing already logged. Those counts add lines between
// the two rules, so tests that expect them spell the block out.
std::string summary(int uploaded) {
  return SUMMARY_RULE + std::to_string(uploaded) + " Images where uploaded on the system.\n" +
         SUMMARY_RULE;
}

// The block shown for an existing products.csv.log of count SKUs, up to the
// question.
std::string log_question(int count) {
  // No newline follows the question: the answer comes through standard input and is not echoed, so
  // whatever the command prints next continues on this same line.
  return log_file_block(count) + "What would you like to do?: ";
}

const std::string RESUMING =
    "Continue uploading using the logfile, previously uploaded items will not be processed.\n";

// The output with the time stamp of every trace line replaced by "@ ", so
// that traces are told from other lines whatever the clock said.
std::string traces_marked(const std::string& out) {
  // The trailing space belongs to the match and the fraction is either absent or exactly six
  // digits: "09:05:07.000123 Starting" becomes "@ Starting", while a line beginning "24:00:00 "
  // stays as it is.
  static const std::regex stamp("^([01][0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9](\\.[0-9]{6})? ");
  std::istringstream lines(out);
  std::string marked;
  for (std::string line; std::getline(lines, line);) {
    marked += std::regex_replace(line, stamp, "@ ", std::regex_constants::format_first_only);
    // getline reaches the end of the stream only on a last line without a newline. "a\nb" thus
    // comes back without a newline after "b", and "a\n" keeps its own, so the comparison still
    // notices a missing or extra final newline.
    if (!lines.eof()) marked += '\n';
  }
  return marked;
}

// The requests the service received, as method and decoded path.
std::vector<std::string> requests_made(SandboxRun& run) {
  std::vector<std::string> made;
  for (const auto& request : run.service().requests()) {
    made.push_back(request.method + " " + request.path);
  }
  return made;
}

TEST(Run, UploadsEveryRowAndRecordsIt) {
  SandboxRun run;
  run.add_rows({"A-1", "A-2", "A-3"});
  const auto result = run.run();
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, run.banner() + summary(3));
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(run.log_text(), R"({"posted_skus": ["A-1", "A-2", "A-3"]})");
  EXPECT_THAT(run.uploaded_skus(), ElementsAre("A-1", "A-2", "A-3"));
  // Product ids count up from 100 and image names from 0, both in row order, so the second row,
  // A-2, is product 101 with 1.jpg.
  const auto image = run.service().image("101");
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(image->file_name, "1.jpg");
  EXPECT_EQ(image->content_type, "image/jpeg");
  EXPECT_EQ(image->bytes, "image of A-2");
}

TEST(Run, ResumesAfterAnInterruptWithOnlyWhatIsLeft) {
  SandboxRun run;
  run.add_rows({"A-1", "A-2", "A-3"});
  // Holds the child inside its third lookup, long enough for the interrupt to arrive there.
  run.service().script_lookup("A-3", delayed(std::chrono::seconds(20)));
  ChildProcess child(run.command(), "", run.dir().path());
  // Interrupted once the second upload is on disk, while the third waits.
  const auto log_file = run.dir() / "products.csv.log";
  // At most 400 waits of 25 ms, about 10 seconds, which is well within the 20 seconds the lookup
  // is held. If the log never gets there, the loop just ends and the expectations below fail.
  for (int i = 0; i < 400; ++i) {
    if (std::filesystem::exists(log_file) &&
        TempDir::read(log_file) == R"({"posted_skus": ["A-1", "A-2"]})") {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  child.send_signal(SIGINT);
  const auto interrupted = child.wait();
  EXPECT_EQ(interrupted.status, 1);
  EXPECT_EQ(interrupted.err,
            "2 uploads are recorded in products.csv.log; run again and answer \"r\" to "
            "resume.\nAborted!\n");
  EXPECT_EQ(run.log_text(), R"({"posted_skus": ["A-1", "A-2"]})");

  // The same service answers the resumed run, so the slow answer has to be replaced first.
  run.service().script_lookup("A-3", {});
  const auto resumed = run.run({}, "r\n");
  EXPECT_EQ(resumed.status, 0) << resumed.err;
  // The rows passed over are counted, so the counts add up to the input's.
  EXPECT_EQ(resumed.out, run.banner() + log_question(2) + RESUMING + SUMMARY_RULE +
                             "1 Images where uploaded on the system.\n"
                             "2 Images were already in the logfile.\n" +
                             SUMMARY_RULE);
  // The service has collected the uploads of both runs, so each SKU appearing once shows that the
  // resumed run sent nothing twice.
  EXPECT_THAT(run.uploaded_skus(), ElementsAre("A-1", "A-2", "A-3"));
  EXPECT_EQ(run.log_text(), R"({"posted_skus": ["A-1", "A-2", "A-3"]})");
}

TEST(Run, TracesEveryStepOfAResumedRunInOrder) {
  SandboxRun run;
  run.add_rows({"A-1", "B-2", "C-3", "D-4"});
  // A successful answer with no results means an unknown product: the row is skipped and the exit
  // status stays 0. An error answer such as the 404 in the terminal test ends in status 4 instead.
  run.service().script_lookup("C-3", answer(200, R"({"results": []})"));
  run.dir().write("products.csv.log", R"({"posted_skus": ["A-1"]})");
  // With this prefix the file path differs from the image as written.
  const auto result = run.run({"--verbose", "--prefix", "./"}, "r\n");
  EXPECT_EQ(result.status, 0) << result.err;
  // Lines without "@ " are ordinary output, so a stamp gained or lost on any line fails the
  // comparison. The summary accounts for all four rows: 2 uploaded, 1 skipped, 1 already logged.
  EXPECT_EQ(traces_marked(after_banner(result.out)),
            "@ Setting server to " + run.service().url() +
                "\n"
                "@ Starting CSV validation\n"
                "@ checking first line of CSV file\n"
                "@ converting header of CSV file\n"
                "@ Test header row\n"
                "@ testing all rows to match header and ensure SKU is unique\n"
                "@ checking row 1\n"
                "@ done validating 4 rows\n"
                "@ Starting to process CSV for uploading\n"
                "@ Logging in with token tok-012345...\n" +
                log_question(1) + RESUMING +
                "@ writing log_data (1) to the logfile \n"
                "@ log_data saved\n"
                "@ Retrieving product ID for SKU B-2\n"
                "@ Retrieved product ID was 101\n"
                "@ Syncing image 1.jpg for product B-2\n"
                "@ Uploaded image ./1.jpg for SKU B-2\n"
                "@ Retrieving product ID for SKU C-3\n"
                "Could not find product with SKU C-3\n"
                "@ Retrieving product ID for SKU D-4\n"
                "@ Retrieved product ID was 103\n"
                "@ Syncing image 3.jpg for product D-4\n"
                "@ Uploaded image ./3.jpg for SKU D-4\n" +
                SUMMARY_RULE +
                "2 Images where uploaded on the system.\n"
                "1 Images where skipped because the SKU could not be retrieved.\n"
                "1 Images were already in the logfile.\n" +
                SUMMARY_RULE);
  // C-3 stays out of the log because it was not uploaded, which leaves it pending for a later
  // resume.
  EXPECT_EQ(run.log_text(), R"({"posted_skus": ["A-1", "B-2", "D-4"]})");
}

TEST(Run, ResumingAFinishedRunSendsNothingAndWritesTheLogBack) {
  SandboxRun run;
  run.add_rows({"A-1", "A-2"});
  // Written without spaces after the colon and comma. The expected text below has them, which is
  // how the test can tell that the log was written again although no row was pending.
  run.dir().write("products.csv.log", R"({"posted_skus":["A-1","A-2"]})");
  const auto result = run.run({}, "r\n");
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, run.banner() + log_question(2) + RESUMING + SUMMARY_RULE +
                            "0 Images where uploaded on the system.\n"
                            "2 Images were already in the logfile.\n" +
                            SUMMARY_RULE);
  // Only the token check of the sign-in, which comes before the question.
  EXPECT_THAT(requests_made(run), ElementsAre("GET /api/v2/auth/me/"));
  EXPECT_EQ(run.log_text(), R"({"posted_skus": ["A-1", "A-2"]})");
}

TEST(Run, StartingOverThenStoppingBeforeAnyUploadLeavesAnEmptyLog) {
  SandboxRun run;
  run.add_rows({"A-1", "A-2"});
  run.dir().write("products.csv.log", R"({"posted_skus": ["A-1", "A-2"]})");
  run.service().script_lookup("A-1", delayed(std::chrono::seconds(20)));
  ChildProcess child(run.command(), "d\n", run.dir().path());
  // Interrupted while the first lookup waits for its answer.
  ASSERT_TRUE(eventually(
      [&] {
        // Takes a fresh copy of the requests at each poll. Once a product lookup is among them,
        // the "d" answer and the sign-in are behind the child, and the interrupt can only land
        // before the first upload.
        const auto made = requests_made(run);
        return std::find(made.begin(), made.end(), "GET /api/v2/products/") != made.end();
      },
      std::chrono::seconds(30)));
  child.send_signal(SIGINT);
  const auto stopped = child.wait();
  EXPECT_EQ(stopped.status, 1);
  EXPECT_EQ(stopped.err,
            "0 uploads are recorded in products.csv.log; run again and answer \"r\" to "
            "resume.\nAborted!\n");
  EXPECT_THAT(run.uploaded_skus(), IsEmpty());
  EXPECT_EQ(run.log_text(), R"({"posted_skus": []})");

  run.service().script_lookup("A-1", {});
  const auto next = run.run({}, "r\n");
  EXPECT_EQ(next.status, 0) << next.err;
  // A log with an empty list still leads to the question, now with a count of 0. With no row
  // passed over, the summary has no logfile line.
  EXPECT_EQ(next.out, run.banner() + log_question(0) + RESUMING + summary(2));
  EXPECT_EQ(run.log_text(), R"({"posted_skus": ["A-1", "A-2"]})");
}

TEST(Run, StartsOverOrLeavesAtTheQuestion) {
  SandboxRun run;
  run.add_rows({"A-1", "A-2"});
  // The count in the question is of logged elements, not of matching rows: "gone" is not in the
  // input, yet 2 is reported. The extra member and the spelling 1.50 make a rewritten file easy to
  // tell from an untouched one.
  const std::string old_log = R"({"posted_skus": ["A-1", "gone"], "note": 1.50})";
  run.dir().write("products.csv.log", old_log);

  // Besides x in either case, an answer that is not exactly one known letter also leaves: " r" is
  // not trimmed and "rr" is not cut down to "r".
  for (const char* answer : {"x\n", "X\n", " r\n", "rr\n"}) {
    const auto left = run.run({}, answer);
    EXPECT_EQ(left.status, 0) << answer;
    EXPECT_THAT(left.out, HasSubstr("(2 rows already processed)."));
    EXPECT_TRUE(left.out.ends_with(
        "What would you like to do?: Exit script, no changes will be made to your data.\n"))
        << left.out;
    EXPECT_EQ(run.log_text(), old_log);
  }
  EXPECT_THAT(run.uploaded_skus(), IsEmpty());

  // The empty line only repeats the question, which is why its text appears twice in a row below;
  // "D" is then taken like "d".
  const auto restarted = run.run({}, "\nD\n");
  EXPECT_EQ(restarted.status, 0) << restarted.err;
  EXPECT_THAT(restarted.out, HasSubstr("What would you like to do?: What would you like to do?: "
                                       "Delete logfile and proceed with full upload.\n"));
  // Starting over drops "gone" and "note", whereas a resume carries old elements and further
  // members along.
  EXPECT_EQ(run.log_text(), R"({"posted_skus": ["A-1", "A-2"]})");
  EXPECT_THAT(run.uploaded_skus(), ElementsAre("A-1", "A-2"));
}

// A resume from a log of thousands of SKUs, written in another order than
// the input's and holding others besides (a SKU listed twice, one the input
// no longer has, a value that is no SKU): exactly the rows it does not list
// are uploaded, and the log keeps its elements as they were, those rows
// after them in file order.
TEST(Run, ResumesFromALogOfThousandsOfSkusInAnotherOrder) {
  constexpr int ROWS = 3000;
  SandboxRun run;
  std::vector<std::string> skus;
  for (int i = 0; i < ROWS; ++i) skus.push_back("MANY-" + std::to_string(i));
  run.add_rows(skus);
  std::vector<std::string> pending;
  std::string listed = R"("gone-1", 7)";
  for (int i = ROWS - 1; i >= 0; --i) {
    // Leaves out rows 7, 127, 247 and so on up to 2887, counted from 0: 3000 / 120 = 25 pending
    // rows. The loop below must use the same condition to collect them in file order.
    if (i % 120 == 7) continue;
    listed += ", \"" + skus[i] + "\"";
  }
  // Row 42 was listed by the loop already, so this is the duplicate. With "gone-1" and the number
  // 7 it makes the 3 elements beyond the 2,975 distinct rows.
  listed += ", \"" + skus[42] + "\"";
  for (int i = 0; i < ROWS; ++i) {
    if (i % 120 == 7) pending.push_back(skus[i]);
  }
  run.dir().write("products.csv.log", "{\"posted_skus\": [" + listed + "]}");

  const auto result = run.run({"--resume"});
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  // The log lists 2,978 elements, of which 2,975 are rows of the input.
  EXPECT_THAT(result.out, HasSubstr("(2978 rows already processed)"));
  EXPECT_THAT(result.out, HasSubstr(SUMMARY_RULE + "25 Images where uploaded on the system.\n"
                                                   "2975 Images were already in the logfile.\n" +
                                    SUMMARY_RULE));
  EXPECT_EQ(run.uploaded_skus(), pending);
  std::string grown = listed;
  for (const std::string& sku : pending) grown += ", \"" + sku + "\"";
  EXPECT_EQ(run.log_text(), "{\"posted_skus\": [" + grown + "]}");
}

TEST(Run, KeepsFurtherMembersInPlaceAndCarriesOldSkus) {
  SandboxRun run;
  run.add_rows({"A-1", "A-2"});
  run.dir().write("products.csv.log",
                  R"({"note":"kept","posted_skus":["gone"],"n":1.50,"deep":{"a":[1,2]}})");
  const auto result = run.run({}, "R\n");
  EXPECT_EQ(result.status, 0) << result.err;
  // Spacing is normalised to ", " and ": ", but the order of members and the number's spelling
  // 1.50 survive; a number parsed and printed again could come out as 1.5.
  EXPECT_EQ(run.log_text(), R"({"note": "kept", "posted_skus": ["gone", "A-1", "A-2"], "n": 1.50, )"
                            R"("deep": {"a": [1, 2]}})");
}

TEST(Run, WritesNonAsciiSkusAsEscapes) {
  SandboxRun run;
  run.add_rows({"\xc3\xa9t\xc3\xa9", "\xf0\x9f\x98\x80-2", "q\"\\/"});
  const auto result = run.run();
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(run.log_text(), R"({"posted_skus": ["\u00e9t\u00e9", "\ud83d\ude00-2", "q\"\\/"]})");
}

TEST(Run, EmptyLogIsReplacedAfterAnError) {
  SandboxRun run;
  run.add_rows({"A-1"});
  // Blank text is not valid JSON, so the file counts as damaged: it is set aside unchanged and the
  // run goes on without asking the question.
  run.dir().write("products.csv.log", "  ");
  const auto result = run.run();
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, run.banner() +
                            "Could not read logfile, using empty log. It was kept as "
                            "products.csv.log.damaged.\n" +
                            summary(1));
  EXPECT_EQ(run.log_text(), R"({"posted_skus": ["A-1"]})");
  EXPECT_EQ(TempDir::read(run.dir() / "products.csv.log.damaged"), "  ");
}

TEST(Run, RefusesALogPathItCannotUse) {
  SandboxRun run;
  run.add_rows({"A-1"});
  std::filesystem::create_directory(run.dir() / "folder");
  const std::string input = TempDir::read(run.dir() / "products.csv");
  run.dir().write("notes.txt", "the user's own notes");
  // The relative target resolves within the run's folder, to the notes whose text is compared at
  // the end.
  std::filesystem::create_symlink("notes.txt", run.dir() / "link.log");
  const struct {
    const char* path;
    const char* message;
  } cases[] = {
      {"folder", "Could not read logfile folder: Is a directory"},
      {"missing/progress.log", "Could not write logfile missing/progress.log: "},
      {"products.csv", "Could not write logfile products.csv: It is the input file"},
      {"./products.csv", "Could not write logfile ./products.csv: It is the input file"},
      {"link.log", "Could not read logfile link.log: It is a symbolic link"},
      {"/dev/zero", "Could not read logfile /dev/zero: Not a regular file"},
      {"/dev/full", "Could not read logfile /dev/full: Not a regular file"},
      {"/dev/urandom", "Could not read logfile /dev/urandom: Not a regular file"},
  };
  // One SandboxRun serves all cases, so the checks after the loop cover every path together: the
  // input and notes are unchanged and no image was sent.
  for (const auto& c : cases) {
    const auto result = run.run({"--logfile", c.path});
    EXPECT_EQ(result.status, 1) << c.path;
    EXPECT_THAT(result.out, HasSubstr(c.message));
  }
  EXPECT_EQ(TempDir::read(run.dir() / "products.csv"), input);
  EXPECT_EQ(TempDir::read(run.dir() / "notes.txt"), "the user's own notes");
  EXPECT_THAT(run.uploaded_skus(), IsEmpty());
  for (const auto& request : run.service().requests()) {
    EXPECT_NE(request.path, "/api/v2/products/") << "looked up before the log was usable";
  }
}

TEST(Run, StopsBeforeAnyLookupWhenTheInputChangedAfterItWasChecked) {
  SandboxRun run;
  run.add_rows({"A-1", "A-2"});
  // Sign-in follows validation and precedes the lookups, so a slow answer here leaves two seconds
  // in which to change the checked file.
  run.service().script_path("/api/v2/auth/me/", delayed(std::chrono::seconds(2)));
  ChildProcess child(run.command(), "", run.dir().path());
  // Validated and signing in: now the file is rewritten in place with a
  // duplicate SKU that validation would have refused.
  ASSERT_TRUE(
      eventually([&] { return run.service().request_count() > 0; }, std::chrono::seconds(30)));
  run.dir().write("products.csv", "sku,image\nA-1,0.jpg\nA-1,1.jpg\n");
  const auto result = child.wait();
  EXPECT_EQ(result.status, 1);
  EXPECT_THAT(result.out, HasSubstr("The input file products.csv changed after it was checked; "
                                    "nothing was uploaded. Run again to check it anew.\n"));
  EXPECT_THAT(requests_made(run), ElementsAre("GET /api/v2/auth/me/"));
}

// The loop reads the pending rows again from the file, some rows at a time;
// rows written over after the check stop it where it meets them.
TEST(Run, StopsAtRowsWrittenOverInPlaceWhileItUploads) {
  SandboxRun run;
  std::vector<std::string> skus;
  for (int i = 0; i < 70; ++i) skus.push_back("S-" + std::to_string(100 + i));
  run.add_rows(skus);
  const std::string input = TempDir::read(run.dir() / "products.csv");
  // Product 100 is the first row. Delaying its upload keeps the loop among its first rows while
  // the file is edited.
  run.service().script_upload("100", delayed(std::chrono::seconds(2)));
  ChildProcess child(run.command(), "", run.dir().path());
  // The third request is that delayed upload, after the token check and the first lookup, so the
  // loop has already read its first rows.
  ASSERT_TRUE(eventually([&] { return run.service().request_count() > 2; },
                         std::chrono::seconds(30)));
  std::string edited = input;
  // S-167 is row 68. The replacement has the same length, so the file keeps its size and every
  // other row its position; only the content differs.
  edited.replace(edited.find("S-167"), 5, "S-100");
  run.dir().write("products.csv", edited);
  const auto result = child.wait();
  EXPECT_EQ(result.status, 1);
  EXPECT_THAT(result.out, HasSubstr("The input file products.csv changed while it was read: rows "
                                    "65 to 70 are not those checked. Run again to check it "
                                    "anew.\n"));
  // The edited row lies in the group 65 to 70, which is refused whole: rows 65 to 67 are not
  // uploaded either, though their text did not change.
  const std::vector<std::string> first(skus.begin(), skus.begin() + 64);
  EXPECT_EQ(run.uploaded_skus(), first);
  EXPECT_EQ(run.logged_skus(), first);
}

TEST(Run, DrawsTheBarOnATerminalAndStepsAsideForEveryLine) {
  SandboxRun run;
  run.add_rows({"A-1", "B-2", "C-3"});
  run.service().script_lookup("B-2", answer(404));
  PtyProcess child(run.command(), {.cwd = run.dir().path()});
  const auto result = child.wait();
  ASSERT_EQ(result.status, 4) << result.screen;
  const std::string& screen = result.screen;
  EXPECT_THAT(screen, HasSubstr("\rSyncing 3 images "));
  // Each message starts on a line of its own: the bar is cleared first.
  for (const char* message :
       {"Something went wrong while retrieving product ID for SKU B-2", "Skipping SKU B-2"}) {
    // "\r" returns to the first column and "\x1b[K" erases the bar from there; "\x1b[31m" and
    // "\x1b[0m" turn red on and off around the message.
    EXPECT_THAT(screen, HasSubstr(std::string("\r\x1b[K\x1b[31m") + message + "\x1b[0m\r\n"))
        << message;
  }
  // Finished, complete, on a line of its own, before the summary.
  const auto finished = screen.rfind("3/3");
  const auto summary_at = screen.find("2 Images where uploaded on the system.");
  // Both positions must exist before the substr below, which would throw on a start of npos.
  ASSERT_NE(finished, std::string::npos) << screen;
  ASSERT_NE(summary_at, std::string::npos) << screen;
  EXPECT_LT(finished, summary_at);
  EXPECT_THAT(screen.substr(finished, summary_at - finished),
              HasSubstr("\x1b[K\r\n" + std::string(71, '~') + "\r\n"));
}

}  // namespace
}  // namespace orvelle::test_support
