/*
 * Feeds CSV inputs to the program through the ValidationRun fixture. The tables of cases compare
 * exit status, standard output and standard error as whole strings, so a message too many fails as
 * surely as one too few. What standard error must hold depends on the fault: ROWS_HINT for faulty
 * rows, nothing for a fault of the file. The last test starts the child process itself, so that it
 * can interrupt the pass.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include "support/process.h"
#include "support/validation_run.h"

// Validation of the rows: their shape, their SKUs, empty values, image
// files, input that cannot be read, and Ctrl-C during a long pass.
namespace orvelle::test_support {
namespace {

using namespace std::string_literals;

// One input with its options and the whole standard output expected. Standard error has no field,
// because it is the same for a whole table and is given to expect_stops.
struct RowCase {
  const char* name;
  std::string content;
  std::vector<std::string> options;
  std::string out;
};

// What a stop for faulty rows adds on standard error; a fault of the file
// itself stops --dry-run and --keep-going as well, and says nothing of them.
const std::string ROWS_HINT =
    "--dry-run lists every faulty row; --keep-going leaves them out and uploads the others.\n";

// Declared ahead so that the tests can stand before its body.
void expect_stops(ValidationRun& fixture, const RowCase& c, const std::string& err);

TEST_F(ValidationRun, StopsAtTheFirstRowThatWouldFailTheUpload) {
  // Ends a run whose faults are empty values alone. Those are collected over the whole file, while
  // every other fault in the table stops the run at its row, without this line.
  const std::string correct = "Please correct the mistake(s) then re-upload.\n";
  const RowCase cases[] = {
      {"a record longer than the header; rows counted as records",
       "sku,image\na,a.jpg\n\n\"b\nc\",a.jpg\nd,a.jpg,extra\ne,a.jpg\n",
       {},
       "Invalid row 3. Make sure the values correspond to the header\n"},
      {"a header with a repeated name and a longer row",
       "sku,image,sku\na,a.jpg,b\nc,a.jpg,d,e\n",
       {},
       "Invalid row 2. Make sure the values correspond to the header\n"},
      {"trailing empty names and a longer row",
       "sku,image,,\na,a.jpg,,\nb,a.jpg,,,\n",
       {},
       "Invalid row 2. Make sure the values correspond to the header\n"},
      {"doubled quotes read as one quote also without quotes in the header",
       "sku,image\n\"a\"\"b\",a.jpg\na\"b,a.jpg\n",
       {},
       "Invalid row 2. SKU a\"b is a duplicate.\n"},
      {"a duplicate SKU",
       "sku,image\na,a.jpg\nb,a.jpg\na,a.jpg\n",
       {},
       "Invalid row 3. SKU a is a duplicate.\n"},
      {"two empty SKUs",
       "sku,image\n,a.jpg\n,a.jpg\n",
       {},
       "Line 1 contains empty value in sku\nInvalid row 2. SKU  is a duplicate.\n"},
      {"two absent SKUs",
       "image,sku\na.jpg\na.jpg\n",
       {},
       "Line 1 contains empty value in sku\nInvalid row 2. SKU  is a duplicate.\n"},
      {"an empty SKU and an absent one differ",
       "image,sku\na.jpg,\na.jpg\n",
       {},
       "Line 1 contains empty value in sku\nLine 2 contains empty value in sku\n" + correct},
      {"empty values over the whole file",
       "sku,image\n,\nb,a.jpg\nc\n   \n",
       {},
       "Line 1 contains empty value in sku\nLine 1 contains empty value in image\n"
       "Line 3 contains empty value in image\nLine 4 contains empty value in image\n" +
           correct},
      {"the checks of a row in order",
       "sku,image\n,a.jpg\nb,\nc,nope.jpg\n",
       {},
       "Line 1 contains empty value in sku\nLine 2 contains empty value in image\n"
       "Image file does not exist: 'nope.jpg'\n"},
      {"an empty value, then the image check of the same row",
       "sku,image\n,nope.jpg\n",
       {},
       "Line 1 contains empty value in sku\nImage file does not exist: 'nope.jpg'\n"},
      {"the prefix joined as plain text",
       "sku,image\na,a.jpg\n",
       {"--prefix", "img"},
       "Image file does not exist: 'imga.jpg'\n"},
      {"an image one byte too large",
       "sku,image\na,exact.jpg\nb,big.jpg\n",
       {},
       "Image is too large, max size is 10mb: 'big.jpg'\n"},
      {"a link to an image too large",
       "sku,image\na,big-link.jpg\n",
       {},
       "Image is too large, max size is 10mb: 'big-link.jpg'\n"},
      {"an empty image, which no image is",
       "sku,image\na,a.jpg\nb,empty.jpg\n",
       {},
       "Image file is empty: 'empty.jpg'\n"},
      {"a file that tells a size of 0 whatever it holds",
       "sku,image\na,/proc/self/environ\n",
       {},
       "Image file is empty: '/proc/self/environ'\n"},
      {"a link to nothing",
       "sku,image\na,dangling.jpg\n",
       {},
       "Image file does not exist: 'dangling.jpg'\n"},
      {"a path that cannot be examined",
       "sku,image\na,a.jpg/b.jpg\n",
       {},
       "Image file does not exist: 'a.jpg/b.jpg'\n"},
      {"a folder in place of an image",
       "sku,image\na,a.jpg\nb,sub\n",
       {},
       "Invalid row 2. Image path is not a regular file: 'sub'\n"},
      {"an image that is the logfile, which the run would write over",
       "sku,image\na,exact.jpg\nb,a.jpg\n",
       {"--logfile", "./a.jpg"},
       "Invalid row 2. Image path is the logfile: 'a.jpg'\n"},
      {"an image that is the report, which the run would write over and the next upload",
       "sku,image\na,exact.jpg\nb,a.jpg\n",
       {"--report", "./exact.jpg"},
       "Invalid row 1. Image path is the report: 'exact.jpg'\n"},
  };
  for (const RowCase& c : cases) expect_stops(*this, c, ROWS_HINT);
}

TEST_F(ValidationRun, ReportsInputItCannotReadWithItsRow) {
  // The s suffix keeps the literal's full length; without it the text would end at the first NUL.
  // csv_with_rows(5000) puts the bad byte in row 5001, and 1024 * 1024 + 1 is one byte over the
  // limit of 1048576.
  const RowCase cases[] = {
      {"a NUL character in a row",
       "sku,image\na,a.jpg\nb\0,a.jpg\n"s,
       {},
       "Invalid row 2. It contains a NUL character.\n"},
      {"a NUL character in the header",
       "sku,image\0\na,a.jpg\n"s,
       {},
       "Invalid CSV header. It contains a NUL character.\n"},
      {"a byte that is not UTF-8 past the leading block",
       csv_with_rows(5000) + "x,\xFF.jpg\n",
       {},
       "Invalid row 5001. It contains bytes that are not valid UTF-8.\n"},
      {"a value longer than 1 MiB",
       "sku,image,note\na,a.jpg," + std::string(1024 * 1024 + 1, 'x') + "\n",
       {},
       "Invalid row 1. It contains a value longer than 1048576 bytes.\n"},
  };
  for (const RowCase& c : cases) expect_stops(*this, c, "");
}

// A quoted value still open at the end of the input would take in every
// row after it, which no run would then check, look up or report: it stops
// every run, also one that keeps going.
TEST_F(ValidationRun, StopsAtAQuoteThatIsNeverClosed) {
  // The place named is where the quote opens, with columns counted from 1: in the first case row
  // 2, column 1, although the value runs on to the end of the input.
  const struct {
    const char* name;
    std::string content;
    std::string out;
  } cases[] = {
      {"in the SKU column", "sku,image\na,a.jpg\n\"b,a.jpg\nc,a.jpg\nd,a.jpg\n",
       "Invalid row 2. A quote opened in column 1 (sku) is never closed.\n"},
      {"in a column the command ignores", "sku,note,image\na,x,a.jpg\nb,\"y,a.jpg\nc,z,a.jpg\n",
       "Invalid row 2. A quote opened in column 2 (note) is never closed.\n"},
      {"in the header", "sku,\"image\na,a.jpg\n",
       "Invalid CSV header. A quote opened in column 2 is never closed.\n"},
      {"in the last row, with a final line break", "sku,image\na,a.jpg\nb,\"a.jpg\n",
       "Invalid row 2. A quote opened in column 2 (image) is never closed.\n"},
      {"in the last row, without one", "sku,image\na,a.jpg\nb,\"a.jpg",
       "Invalid row 2. A quote opened in column 2 (image) is never closed.\n"},
  };
  for (const auto& c : cases) {
    // The first list is spelled out because the loop takes its element type from it; the two after
    // it are bare braces. The expected output is the same for all three.
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{}, {"--dry-run"}, {"--keep-going"}}) {
      SCOPED_TRACE(std::string(c.name) + (options.empty() ? "" : ", " + options[0]));
      const Outcome outcome = run("in.csv", c.content, options);
      EXPECT_EQ(outcome.status, 1);
      EXPECT_EQ(outcome.out, c.out);
      EXPECT_EQ(outcome.err, "");
    }
  }
}

TEST_F(ValidationRun, EndsALongValidationOnInterrupt) {
  // A deep prefix makes each row's stat slow enough that the pass is still
  // running when the signal arrives.
  std::string deep;
  // The prefix is joined as plain text, so it has to end in a slash to lead to the a.jpg written
  // below.
  for (int i = 0; i < 40; ++i) deep += "d/";
  dir.write(deep + "a.jpg", "jpeg");
  dir.write("in.csv", csv_with_rows(500000));
  ChildProcess child(command("in.csv", {"--verbose", "--prefix", deep}), "", dir.path());
  // This trace, which needs --verbose, shows that the row loop is under way, so the signal lands
  // in the validation and not in the start of the process.
  ASSERT_TRUE(child.wait_for(
      [](const std::string& out, const std::string&) {
        return out.find("checking row 1001\n") != std::string::npos;
      },
      std::chrono::seconds(30)));
  child.send_signal(SIGINT);
  const ProcessResult result = child.wait();
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "Aborted!\n");
  // This line is traced at the end of the pass, so its absence shows that the signal cut the pass
  // short.
  EXPECT_EQ(result.out.find("done validating"), std::string::npos);
}

// Runs one case and compares both streams whole, which proves that nothing was printed about the
// rows after the fault.
void expect_stops(ValidationRun& fixture, const RowCase& c, const std::string& err) {
  SCOPED_TRACE(c.name);
  const Outcome outcome = fixture.run("in.csv", c.content, c.options);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.out, c.out);
  EXPECT_EQ(outcome.err, err);
}

}  // namespace
}  // namespace orvelle::test_support
