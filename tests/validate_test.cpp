/*
 * Runs the program on inputs made for one fault or one accepted form each, and compares what it
 * prints with text built from shared pieces: OOPS for a file that cannot be read, TRACE_START and
 * passing_trace for the steps that --verbose shows. The tests go roughly in the order in which the
 * validation works, from the name through the first line and the header to the rows. A fault ends
 * with status 1, while inputs that pass are followed to the start of the upload.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <sstream>

#include "support/validation_run.h"

// Validation as the user sees it: the input's name, its first line, its
// header, and the trace of a validation that passes.
namespace orvelle::test_support {
namespace {

struct InputCase {
  const char* name;
  std::string content;
};

const std::string OOPS =
    "Oops, could not read in.csv as a valid *.csv file. Please check the file.\n";

// Expected output of a validation that passes, up to the point where the upload begins. Rows are
// traced by an index from 0, at 1, 1001, 2001 and so on, so this fits inputs of up to 1001 rows;
// from 1002 rows a second line would be due.
std::string passing_trace(std::size_t rows) {
  std::string trace = TRACE_START +
                      "Starting CSV validation\n"
                      "checking first line of CSV file\n"
                      "converting header of CSV file\n"
                      "Test header row\n"
                      "testing all rows to match header and ensure SKU is unique\n";
  // Index 1 is the second row, so a file with one row or none has no such line.
  if (rows >= 2) trace += "checking row 1\n";
  trace += "done validating " + std::to_string(rows) + " rows\n";
  trace += "Starting to process CSV for uploading\n";
  return trace;
}

TEST_F(ValidationRun, RefusesNamesThatDoNotEndInDotCsv) {
  // The content is valid and the same each time, so the name alone can be refused. The ending is
  // compared with its case and must be the last one.
  for (const std::string name : {"products.CSV", "products.csv.txt", "products"}) {
    SCOPED_TRACE(name);
    const Outcome outcome = run(name, "sku,image\na,a.jpg\n");
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, name + " is not a valid *.csv file.\n");
  }
}

TEST_F(ValidationRun, CannotReadInputsWithoutAUsableFirstLine) {
  // csv_with_rows(1000) leaves the bad byte inside the block examined before the rows, so the
  // whole file is refused and no row is named. The last input names both sku and image, which
  // leaves its length of more than 1048576 bytes as the fault.
  const InputCase cases[] = {
      {"empty input", ""},
      {"empty first line", "\nsku,image\na,a.jpg\n"},
      {"empty first line ended by CR LF", "\r\nsku,image\r\na,a.jpg\r\n"},
      {"a single column", "sku\na\n"},
      {"tab-separated", "sku\timage\na\ta.jpg\n"},
      {"a byte that is not UTF-8 in the first line", "sku,im\xE9ge\na,a.jpg\n"},
      {"a byte that is not UTF-8 further in the leading block",
       csv_with_rows(1000) + "x,\xFF.jpg\n"},
      {"a first line longer than 1 MiB", std::string(1024 * 1024, 'x') + ",sku,image\n"},
  };
  for (const InputCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = run("in.csv", c.content);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, OOPS);
  }
}

TEST_F(ValidationRun, CannotReadAnInputThatCannotMoveBackToItsStart) {
  // /proc/self belongs to the process that opens it, so in.csv becomes the child's own standard
  // input, which carries the text given to run_file.
  std::filesystem::create_symlink("/proc/self/fd/0", dir / "in.csv");
  const Outcome outcome = run_file("in.csv", {}, "sku,image\na,a.jpg\n");
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.out, OOPS);
  // A named pipe that nobody writes to: neither the open nor the reading
  // may wait for a writer.
  ASSERT_EQ(::mkfifo((dir / "pipe.csv").c_str(), 0600), 0);
  const Outcome piped = run_file("pipe.csv");
  EXPECT_EQ(piped.status, 1);
  EXPECT_EQ(piped.out,
            "Oops, could not read pipe.csv as a valid *.csv file. Please check the file.\n");
}

TEST_F(ValidationRun, ReportsEveryMissingHeaderFieldThenStops) {
  const std::string sku = "Mandatory field is missing in the CSV header: sku\n";
  const std::string image = "Mandatory field is missing in the CSV header: image\n";
  // In the case of two byte-order marks the second stays in the name, which then is not sku. With
  // a comma in the line the semicolon is plain text, so sku;image,x gives the names sku;image and
  // x. In the last case the single quote is the quote character, so the third name keeps its
  // double quotes and sku alone is reported.
  const struct {
    const char* name;
    std::string content;
    std::string out;
  } cases[] = {
      {"both missing, sku first", "id,name\n1,a.jpg\n", sku + image},
      {"names compared with their case", "SKU,Image\n", sku + image},
      {"a space before the comma belongs to the name", "sku ,image\na,a.jpg\n", sku},
      {"only the byte-order mark at the very start is dropped",
       "\xEF\xBB\xBF\xEF\xBB\xBF"
       "sku,image\na,a.jpg\n",
       sku},
      {"a byte-order mark elsewhere belongs to the name", "image,\xEF\xBB\xBFsku\na.jpg,a\n", sku},
      {"the comma wins over the semicolon", "sku;image,x\n", sku + image},
      {"a quoted name holding the delimiter is one name", "\"sku,image\"\n", sku + image},
      {"double quotes are ordinary after single-quoted names", "'id','image',\"sku\"\n", sku},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = run("in.csv", c.content);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, c.out);
  }
}

// The dry run explains the faults of the file itself, which a run reports
// as CannotReadInputsWithoutAUsableFirstLine and the tests after it show.
TEST_F(ValidationRun, ADryRunExplainsWhyTheFileCannotBeRead) {
  const std::string sku = "Mandatory field is missing in the CSV header: sku\n";
  const std::string image = "Mandatory field is missing in the CSV header: image\n";
  const std::string exactly =
      "Column names are matched exactly, case included: the header must name the columns "
      "\"sku\" and \"image\".\n";
  const std::string no_delimiter =
      "The first line holds neither a comma nor a semicolon, the delimiters this command reads; "
      "a tab is not one of them.\n";
  const auto not_utf8 = [](const std::string& byte, std::size_t line, std::size_t offset) {
    return "The first byte that is not UTF-8 is " + byte + ", on line " + std::to_string(line) +
           " at byte offset " + std::to_string(offset) +
           " of the file (counting from 0).\n"
           "Spreadsheets save UTF-8 under a name such as \"CSV UTF-8\"; save the file that way "
           "and run again.\n";
  };
  // This makes 25 names, id and n2 to n25, of which the message lists 20 and counts the other 5.
  std::string many_names = "id";
  for (int i = 2; i <= 25; ++i) many_names += ",n" + std::to_string(i);
  const std::string thousand_rows = csv_with_rows(1000);
  const std::string five_thousand_rows = csv_with_rows(5000);
  // A bad byte past the leading block is reported by its row and not with OOPS, yet the same
  // explanation follows. A character cut off by the end is placed at its first byte, 0xE2.
  const struct {
    const char* name;
    std::string content;
    std::string out;
  } cases[] = {
      {"names in another case, one holding a control character", "SKU,Image,n\x1bote\n",
       sku + image + "The header holds the names \"SKU\", \"Image\", \"n\\x1bote\".\n" + exactly},
      {"an empty name", "sku;\na;\n",
       image + "The header holds the names \"sku\", \"\".\n" + exactly},
      {"many names", many_names + "\n",
       sku + image +
           "The header holds the names \"id\", \"n2\", \"n3\", \"n4\", \"n5\", \"n6\", \"n7\", "
           "\"n8\", \"n9\", \"n10\", \"n11\", \"n12\", \"n13\", \"n14\", \"n15\", \"n16\", "
           "\"n17\", \"n18\", \"n19\", \"n20\" and 5 more.\n" +
           exactly},
      {"a byte that is not UTF-8 in the first line", "sku,im\xE9ge\na,a.jpg\n",
       OOPS + not_utf8("0xE9", 1, 6)},
      {"a byte-order mark and CR LF before it", "\xEF\xBB\xBFsku,image\r\na,\xC3(\r\n",
       OOPS + not_utf8("0xC3", 2, 16)},
      {"further in the leading block", thousand_rows + "x,\xFF.jpg\n",
       OOPS + not_utf8("0xFF", 1002, thousand_rows.size() + 2)},
      {"past the leading block", five_thousand_rows + "x,\xFF.jpg\n",
       "Invalid row 5001. It contains bytes that are not valid UTF-8.\n" +
           not_utf8("0xFF", 5002, five_thousand_rows.size() + 2)},
      {"a character cut off by the end", "sku,image\na,\xE2\x82", OOPS + not_utf8("0xE2", 2, 12)},
      {"tab-separated", "sku\timage\na\ta.jpg\n", OOPS + no_delimiter},
      {"a single column", "sku\na\n", OOPS + no_delimiter},
      {"empty input", "", OOPS + "The file is empty.\n"},
      {"an empty first line", "\nsku,image\na,a.jpg\n",
       OOPS + "The first line is empty; the file must begin with its header line.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = run("in.csv", c.content, {"--dry-run"});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, c.out);
    EXPECT_EQ(outcome.err, "");
  }
}

TEST_F(ValidationRun, TracesEachStepBeforeItsMessages) {
  const struct {
    const char* name;
    std::string csv_name;
    std::string content;
    std::string out;
  } cases[] = {
      {"name", "in.txt", "sku,image\n",
       TRACE_START + "Starting CSV validation\n"
                     "in.txt is not a valid *.csv file.\n"},
      {"first line", "in.csv", "sku\n",
       TRACE_START +
           "Starting CSV validation\n"
           "checking first line of CSV file\n" +
           OOPS},
      {"header", "in.csv", "id,name\n",
       TRACE_START + "Starting CSV validation\n"
                     "checking first line of CSV file\n"
                     "converting header of CSV file\n"
                     "Test header row\n"
                     "Mandatory field is missing in the CSV header: sku\n"
                     "Mandatory field is missing in the CSV header: image\n"},
      {"empty values", "in.csv", "sku,image\n,a.jpg\nb,a.jpg\nc,\n",
       TRACE_START + "Starting CSV validation\n"
                     "checking first line of CSV file\n"
                     "converting header of CSV file\n"
                     "Test header row\n"
                     "testing all rows to match header and ensure SKU is unique\n"
                     "Line 1 contains empty value in sku\n"
                     "checking row 1\n"
                     "Line 3 contains empty value in image\n"
                     "done validating 3 rows\n"
                     "Please correct the mistake(s) then re-upload.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = run(c.csv_name, c.content, {"--verbose"});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, c.out);
  }
}

TEST_F(ValidationRun, PassesValidInputs) {
  // rows counts records, not lines: empty lines are left out, a quoted line break stays within its
  // record, and a header alone gives 0. In the case of doubled quotes the SKUs read as a"b, a"b"
  // and "a", three different values, so none is a duplicate.
  const struct {
    const char* name;
    std::string content;
    std::vector<std::string> options;
    std::size_t rows;
  } cases[] = {
      {"SKUs that differ in case or by a trailing space",
       "sku,image\na,a.jpg\nA,a.jpg\na ,a.jpg\n",
       {},
       3},
      {"quoted names and semicolons", "\"sku\";\"image\"\n\"x;1\";\"a.jpg\"\n", {}, 1},
      {"spaces after the commas", "sku, image\na, a.jpg\n", {}, 1},
      {"single-quoted names", "'sku','image'\nx\"y,'a.jpg'\n", {}, 1},
      {"the comma wins over the semicolon", "note;x,sku,image\n1;2,a,a.jpg\n", {}, 1},
      {"CR LF and empty lines", "sku,image\r\n\r\na,a.jpg\r\n\r\nb,a.jpg\r\n", {}, 2},
      {"the prefix is put in front of the image", "sku,image\na,a.jpg\n", {"--prefix", "img/"}, 1},
      {"the largest image and a link to an image", "sku,image\na,exact.jpg\nb,link.jpg\n", {}, 2},
      {"a byte-order mark at the start", "\xEF\xBB\xBFsku,image\na,a.jpg\n", {}, 1},
      {"a byte-order mark before quoted names",
       "\xEF\xBB\xBF\"sku\";\"image\"\r\n\"a\";\"a.jpg\"\r\n",
       {},
       1},
      {"trailing empty names, rows as long or shorter",
       "sku,image,,\na,a.jpg,,\nb,a.jpg\nc,a.jpg,\n",
       {},
       3},
      {"a repeated name and a row as long as the header", "sku,image,sku\na,a.jpg,b\n", {}, 1},
      {"a quoted value with line breaks, closed", "sku,image\n\"a\nb\",a.jpg\nc,a.jpg\n", {}, 2},
      {"doubled quotes in a file whose header has none",
       "sku,image\n\"a\"\"b\",a.jpg\na\"b\",a.jpg\n\"\"\"a\"\"\",a.jpg\n",
       {},
       3},
      {"only a header", "sku,image\n", {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The expected text includes the trace though no case asks for --verbose, so run_until_upload
    // has to turn it on.
    EXPECT_EQ(run_until_upload("in.csv", c.content, c.options), passing_trace(c.rows));
  }
}

TEST_F(ValidationRun, TracesEveryThousandthRowFromTheSecond) {
  // 2002 rows have the indexes 0 to 2001, which makes this the smallest input that reaches the
  // third traced row.
  const std::string out = run_until_upload("in.csv", csv_with_rows(2002));
  std::istringstream lines(out);
  std::vector<std::string> row_traces;
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("checking row")) row_traces.push_back(line);
  }
  EXPECT_EQ(row_traces,
            (std::vector<std::string>{"checking row 1", "checking row 1001", "checking row 2001"}));
  EXPECT_NE(out.find("done validating 2002 rows\n"), std::string::npos) << out;
}

}  // namespace
}  // namespace orvelle::test_support
