/*
 * Writes CSV inputs to a temporary file, reads them back through CsvReader and compares what comes
 * out with what is expected, mostly as one line of text per row. The tables of cases run through
 * read_all, which makes a new reader for every case and block size, so that a result depending on
 * where a block ends shows up as a difference. Faults arrive as text in ReadResult::error, beside
 * the rows read before them. The tests of value counts, restarting and cancelling drive a reader
 * of their own.
 */
#include "input/csv_reader.h"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace orvelle::input {
namespace {

using namespace std::string_literals;

// delimiter, quote, skip leading spaces
constexpr Dialect COMMA{',', '"', false};
constexpr Dialect COMMA_SKIPPING{',', '"', true};

// Reads split into blocks this small must give the same records as whole
// ones: characters, line breaks and quotes then fall on every boundary.
const std::size_t BLOCK_SIZES[] = {1, 2, 3, 7, 64, CsvReader::BLOCK_SIZE};

// Brackets keep an empty value apart from a missing one, <> against absent, and make spaces at
// either end visible.
std::string shown(std::optional<std::string_view> value) {
  return value ? "<" + std::string(*value) + ">" : "absent";
}

// Copies the row's views into text, as they last only until the reader's next call. Row::offset
// and Row::values are left out, so comparing these strings does not cover them.
std::string describe(const Row& row) {
  return std::to_string(row.number) + " sku=" + shown(row.sku) + " image=" + shown(row.image) +
         " entries=" + std::to_string(row.entries);
}

// When a fault stops the reading, rows holds those before it, and names stays empty if the fault
// was in the header.
struct ReadResult {
  std::vector<std::string> names;
  std::vector<std::string> rows;
  std::string error;
};

// Goes on from wherever the reader stands and catches nothing, so a fault ends the calling test.
std::vector<std::string> read_rows(CsvReader& reader) {
  std::vector<std::string> rows;
  Row row;
  while (reader.next_row(row)) rows.push_back(describe(row));
  return rows;
}

ReadResult read_all(const test_support::TempDir& dir, const std::string& bytes, Dialect dialect,
                    std::size_t block_size) {
  InputFile input(dir.write("in.csv", bytes).string());
  input.rewind_past_byte_order_mark();
  CsvReader reader(input, dialect, block_size);
  ReadResult result;
  // Only CsvError becomes text; a failure to read the file leaves the function and fails the test.
  try {
    reader.read_header();
    result.names = reader.field_names();
    Row row;
    while (reader.next_row(row)) result.rows.push_back(describe(row));
  } catch (const CsvError& error) {
    result.error = error.what();
  }
  return result;
}

struct ReaderCase {
  const char* name;
  std::string input;
  Dialect dialect;
  std::vector<std::string> names;
  std::vector<std::string> rows;
};

TEST(CsvReader, ReadsValuesRecordsAndRows) {
  const std::vector<std::string> sku_image = {"sku", "image"};
  // Where spaces are not skipped, the quote in a, "b,c" comes after a space and is plain text, so
  // the comma splits it: three values under two names make 3 entries. In "a"""b the first two
  // quotes after a stand for one, the third closes the part and b follows literally, giving a"b.
  const ReaderCase cases[] = {
      {"plain rows",
       "sku,image\na,b.jpg\nc,d.jpg\n",
       COMMA,
       sku_image,
       {"1 sku=<a> image=<b.jpg> entries=2", "2 sku=<c> image=<d.jpg> entries=2"}},
      {"last line without a line break",
       "sku,image\na,b",
       COMMA,
       sku_image,
       {"1 sku=<a> image=<b> entries=2"}},
      {"every kind of line break; empty lines are skipped and not counted",
       "sku,image\r\nA,1\rB,2\r\n\r\n\n\rC,3",
       COMMA,
       sku_image,
       {"1 sku=<A> image=<1> entries=2", "2 sku=<B> image=<2> entries=2",
        "3 sku=<C> image=<3> entries=2"}},
      {"a quoted value holds delimiters and line breaks and counts as one row",
       "sku,image\n\"a,\r\nb\rc\",1\nd,2\n",
       COMMA,
       sku_image,
       {"1 sku=<a,\nb\nc> image=<1> entries=2", "2 sku=<d> image=<2> entries=2"}},
      {"two quotes in a row inside a quoted part read as one",
       "sku,image\n\"a\"\"b\",1\n\"12\"\" Pan\",\"He said \"\"hi\"\"; "
       "ok\"\n\"\"\"\"\"\",\"\"\"\"x\n",
       COMMA,
       sku_image,
       {"1 sku=<a\"b> image=<1> entries=2", "2 sku=<12\" Pan> image=<He said \"hi\"; ok> entries=2",
        "3 sku=<\"\"> image=<\"x> entries=2"}},
      {"a quoted part ends at a single quote, also just before the end",
       "sku,image\n\"a\"\"\"b,\"c\"\"\"",
       COMMA,
       sku_image,
       {"1 sku=<a\"b> image=<c\"> entries=2"}},
      {"text after the quoted part is literal",
       "sku,image\n\"a\"b \"c\",1\n",
       COMMA,
       sku_image,
       {"1 sku=<ab \"c\"> image=<1> entries=2"}},
      {"a quote inside a plain value is ordinary",
       "sku,image\na\"b\"\"c,1\n",
       COMMA,
       sku_image,
       {"1 sku=<a\"b\"\"c> image=<1> entries=2"}},
      {"leading spaces skipped, not tabs nor trailing spaces",
       "sku, image\n  a ,\tb \n",
       COMMA_SKIPPING,
       sku_image,
       {"1 sku=<a > image=<\tb > entries=2"}},
      {"skipped spaces before a quote",
       "sku, image\na,  \"b,c\" x\n",
       COMMA_SKIPPING,
       sku_image,
       {"1 sku=<a> image=<b,c x> entries=2"}},
      {"unskipped spaces before a quote make a plain value",
       "sku,image\na, \"b,c\"\n",
       COMMA,
       sku_image,
       {"1 sku=<a> image=< \"b> entries=3"}},
      {"semicolons and single quotes",
       "'sku';'image'\n'a;b';\"c\"\n'it''s';\"\"\n",
       Dialect{';', '\'', false},
       sku_image,
       {"1 sku=<a;b> image=<\"c\"> entries=2", "2 sku=<it's> image=<\"\"> entries=2"}},
      {"a byte-order mark at the start is no part of the first name",
       "\xEF\xBB\xBF\"sku\",image\na,b\n"s,
       COMMA,
       sku_image,
       {"1 sku=<a> image=<b> entries=2"}},
      {"a byte-order mark anywhere else is text",
       "\xEF\xBB\xBF\xEF\xBB\xBFid,sku,image\n1,\xEF\xBB\xBF\"a\",b\n"s,
       COMMA,
       {"\xEF\xBB\xBFid", "sku", "image"},
       {"1 sku=<\xEF\xBB\xBF\"a\"> image=<b> entries=3"}},
      {"rows shorter and longer than the header",
       "sku,image,note\na\nb,c,d,e\n",
       COMMA,
       {"sku", "image", "note"},
       {"1 sku=<a> image=absent entries=3", "2 sku=<b> image=<c> entries=4"}},
      {"a line of spaces or of delimiters is a row",
       "sku,image\n   \n,,\n",
       COMMA,
       sku_image,
       {"1 sku=<   > image=absent entries=2", "2 sku=<> image=<> entries=3"}},
      {"a line of skipped spaces is a row with one empty value",
       "sku, image\n   \n",
       COMMA_SKIPPING,
       sku_image,
       {"1 sku=<> image=absent entries=2"}},
      {"a repeated name takes its last position",
       "sku,image,sku\na,b,c\nd,e\nf,g,h,i\n",
       COMMA,
       {"sku", "image", "sku"},
       {"1 sku=<c> image=<b> entries=2", "2 sku=absent image=<e> entries=2",
        "3 sku=<h> image=<g> entries=3"}},
      {"a name missing from the header is absent",
       "id,image\n1,x\n",
       COMMA,
       {"id", "image"},
       {"1 sku=absent image=<x> entries=2"}},
      {"an empty quoted value is empty text",
       "sku,image\n\"\",x\n",
       COMMA,
       sku_image,
       {"1 sku=<> image=<x> entries=2"}},
      {"only a header", "sku,image", COMMA, sku_image, {}},
      {"empty input", "", COMMA, {}, {}},
  };
  test_support::TempDir dir;
  for (const ReaderCase& c : cases) {
    // Blocks of one byte put a boundary between CR and LF and between the two quotes of a pair,
    // where the reader must load a block to see the second byte.
    for (const std::size_t block_size : BLOCK_SIZES) {
      SCOPED_TRACE(std::string(c.name) + ", blocks of " + std::to_string(block_size));
      const ReadResult result = read_all(dir, c.input, c.dialect, block_size);
      EXPECT_EQ(result.error, "");
      EXPECT_EQ(result.names, c.names);
      EXPECT_EQ(result.rows, c.rows);
    }
  }
}

// The shape check compares a record's values with the header's names,
// which a spreadsheet's trailing empty names repeat.
TEST(CsvReader, CountsTheValuesOfEachRecord) {
  test_support::TempDir dir;
  InputFile input(
      dir.write("in.csv", "sku,image,,\na,b\na,b,,\na,b,,,x\n\"a,\nb\",c\n   \n,,\n").string());
  CsvReader reader(input, COMMA, 2);
  ASSERT_TRUE(reader.read_header());
  std::vector<std::size_t> values;
  std::vector<std::size_t> entries;
  Row row;
  while (reader.next_row(row)) {
    values.push_back(row.values);
    entries.push_back(row.entries);
  }
  // The quoted text with a line break is one value of two, the line of spaces is a single value,
  // and ,, makes three empty ones.
  EXPECT_EQ(values, (std::vector<std::size_t>{2, 4, 5, 2, 1, 3}));
  // The header has four names but three distinct ones, as the empty name occurs twice. Only the
  // row of five values is longer than the header, so it alone gets a fourth entry.
  EXPECT_EQ(entries, (std::vector<std::size_t>{3, 3, 4, 3, 3, 3}));
}

// Plain text is scanned a word at a time: the end of a value must be found
// at every offset within a word, also after characters of several bytes.
TEST(CsvReader, FindsTheEndOfValuesOfEveryLength) {
  std::string input = "sku,image\n";
  std::vector<std::string> expected;
  // Each scan starts at the value's first byte, so lengths 0 to 7 end among the first eight bytes,
  // 8 to 15 among the second eight, and 16 and 17 among the third.
  for (std::size_t length = 0; length <= 17; ++length) {
    const std::string sku = std::string(length, 'x');
    // Even lengths put a two-byte character first, which moves the end of the value by two bytes;
    // odd ones make a carriage return the byte that ends it.
    const std::string image = length % 2 == 0 ? "\xC3\xA9" + sku : sku + "\r";
    // An odd length divisible by three ends in CR CR LF: the first CR closes the row, and the CR
    // LF after it is an empty line, which is not counted.
    input += sku + "," + image + (length % 3 == 0 ? "\r\n" : "\n");
    expected.push_back(std::to_string(length + 1) + " sku=<" + sku + "> image=<" +
                       (length % 2 == 0 ? image : sku) + "> entries=2");
  }
  test_support::TempDir dir;
  const ReadResult result = read_all(dir, input, COMMA, CsvReader::BLOCK_SIZE);
  EXPECT_EQ(result.error, "");
  EXPECT_EQ(result.rows, expected);
}

// input is a std::string, written with the s suffix where it holds a NUL, since a plain literal
// would be cut off at that character.
struct ErrorCase {
  const char* name;
  std::string input;
  std::size_t rows_before;
  std::string error;
};

// Each case read in blocks of each size: the rows before the fault, then
// the fault.
void expect_read_errors(std::span<const ErrorCase> cases,
                        std::span<const std::size_t> block_sizes) {
  test_support::TempDir dir;
  for (const ErrorCase& c : cases) {
    for (const std::size_t block_size : block_sizes) {
      SCOPED_TRACE(std::string(c.name) + ", blocks of " + std::to_string(block_size));
      const ReadResult result = read_all(dir, c.input, COMMA, block_size);
      EXPECT_EQ(result.rows.size(), c.rows_before);
      EXPECT_EQ(result.error, c.error);
    }
  }
}

TEST(CsvReader, RefusesRecordsItCannotRead) {
  // In the case of the bad byte, the quoted value covers two lines but is row 1, the empty line is
  // not counted and c is row 2, so the fault is in row 3. The character cut off at the end has two
  // of its three bytes, which shows only once the input ends.
  const ErrorCase cases[] = {
      {"NUL in the header", "sk\0u,image\na,1\n"s, 0,
       "Invalid CSV header. It contains a NUL character."},
      {"NUL in a plain value", "sku,image\na,1\nb\0,2\n"s, 1,
       "Invalid row 2. It contains a NUL character."},
      {"NUL in a quoted value", "sku,image\n\"a\0\",1\n"s, 0,
       "Invalid row 1. It contains a NUL character."},
      {"bad byte, counted in rows", "sku,image\n\"a\nb\",1\n\nc,2\nd\xFF,3\n", 2,
       "Invalid row 3. It contains bytes that are not valid UTF-8."},
      {"lead byte before a line break", "sku,image\na\xC3\nb,1\n", 0,
       "Invalid row 1. It contains bytes that are not valid UTF-8."},
      {"character cut off at the end", "sku,image\na,\xE2\x82", 0,
       "Invalid row 1. It contains bytes that are not valid UTF-8."},
      {"overlong form in a quoted value", "sku,image\nz,1\n\"x\xC0\xAF\",1\n", 1,
       "Invalid row 2. It contains bytes that are not valid UTF-8."},
  };
  expect_read_errors(cases, BLOCK_SIZES);
}

// Taken as one value, the rest of the file would hide every row after it.
TEST(CsvReader, RefusesAQuoteThatIsNeverClosed) {
  // The message names a column only when its name is known: column 3 lies beyond a header of two
  // names, and a fault in the header comes before the names are complete. In the case of the
  // doubled quote, "b"" reads as b and one quote, and the line feed after it still belongs to the
  // open value.
  const ErrorCase cases[] = {
      {"in the SKU column, rows after it", "sku,image\na,1.jpg\n\"b,2.jpg\nc,3.jpg\nd,4.jpg\n", 1,
       "Invalid row 2. A quote opened in column 1 (sku) is never closed."},
      {"in a column that is not kept", "sku,note,image\na,\"x,1.jpg\nb,y,2.jpg\n", 0,
       "Invalid row 1. A quote opened in column 2 (note) is never closed."},
      {"past the header's names", "sku,image\na,1,\"x\nb,2\n", 0,
       "Invalid row 1. A quote opened in column 3 is never closed."},
      {"in the header", "sku,\"image\na,1\n", 0,
       "Invalid CSV header. A quote opened in column 2 is never closed."},
      {"in the last row, with a line break", "sku,image\na,1\nb,\"2.jpg\n", 1,
       "Invalid row 2. A quote opened in column 2 (image) is never closed."},
      {"in the last row, without one", "sku,image\na,1\nb,\"2.jpg", 1,
       "Invalid row 2. A quote opened in column 2 (image) is never closed."},
      {"opened by the last byte", "sku,image\na,\"", 0,
       "Invalid row 1. A quote opened in column 2 (image) is never closed."},
      {"a doubled quote at the end closes nothing", "sku,image\na,\"b\"\"\n", 0,
       "Invalid row 1. A quote opened in column 2 (image) is never closed."},
      {"after a closed value with line breaks", "sku,image\n\"a\nb\",1\nc,\"2\n", 1,
       "Invalid row 2. A quote opened in column 2 (image) is never closed."},
  };
  expect_read_errors(cases, BLOCK_SIZES);
}

TEST(CsvReader, LimitsValuesAndTheHeader) {
  const std::string longest(MAX_VALUE_SIZE, 'v');
  // Nine bytes grow by two at a time to 1048577, one more than the limit. Everything before the
  // last name adds up to exactly 1048576, delimiters included, so it is the last name, counted by
  // HeaderSink::finish, that goes over.
  std::string many_names = "sku,image";
  while (many_names.size() <= MAX_VALUE_SIZE) many_names += ",n";
  // The open quoted part is refused for its length, because the limit is passed before the end of
  // the input shows that the quote is open.
  const ErrorCase cases[] = {
      {"the longest value", "sku,image\n" + longest + ",1\n", 1, ""},
      {"one byte more, in a column that is not kept", "sku,image,note\na,1,v" + longest + "\n", 0,
       "Invalid row 1. It contains a value longer than 1048576 bytes."},
      {"one byte more in an open quoted part", "sku,image\na,\"v" + longest, 0,
       "Invalid row 1. It contains a value longer than 1048576 bytes."},
      {"a header longer than the limit", many_names + "\n", 0,
       "Invalid CSV header. It is longer than 1048576 bytes."},
  };
  // The longest value starts at byte 10 and so runs over 257 blocks of 4096 bytes, or two of
  // BLOCK_SIZE: its size has to be added up across blocks.
  const std::size_t block_sizes[] = {4096, CsvReader::BLOCK_SIZE};
  expect_read_errors(cases, block_sizes);
}

// The upload loop reads the rows a second time through the same reader,
// from where the first pass began: past a byte-order mark, which would
// otherwise keep the first name from being quoted.
TEST(CsvReader, RestartsAfterTheWholeHeader) {
  for (const char* mark : {"", "\xEF\xBB\xBF"}) {
    SCOPED_TRACE(*mark == '\0' ? "without a byte-order mark" : "with a byte-order mark");
    test_support::TempDir dir;
    // The quoted name runs over two lines. If a restart skipped only the first, te",sku,image
    // would be read as row 1.
    InputFile input(
        dir.write("in.csv", std::string(mark) + "\"no\nte\",sku,image\nx,a,1\n\ny,b,2\n").string());
    input.rewind_past_byte_order_mark();
    CsvReader reader(input, COMMA, 3);
    ASSERT_TRUE(reader.read_header());
    const std::vector<std::string> names = {"no\nte", "sku", "image"};
    const std::vector<std::string> rows = {"1 sku=<a> image=<1> entries=3",
                                           "2 sku=<b> image=<2> entries=3"};
    EXPECT_EQ(reader.field_names(), names);
    EXPECT_EQ(read_rows(reader), rows);

    // The reader has met the end of the input here, so a restart must clear that state as well.
    reader.restart_after_header();
    EXPECT_EQ(reader.field_names(), names);
    EXPECT_EQ(read_rows(reader), rows);

    Row row;
    reader.restart_after_header();
    ASSERT_TRUE(reader.next_row(row));
    // Restarts between the two rows rather than at the end: both must come again, numbered from 1.
    reader.restart_after_header();
    EXPECT_EQ(read_rows(reader), rows);
  }
}

// Ctrl-C must end a read inside one long value, not only between rows.
TEST(CsvReader, StopsWithinARecordOnceTheCancelCheckSaysSo) {
  test_support::TempDir dir;
  InputFile input(dir.write("in.csv", "sku,image\na," + std::string(100, 'v') + "\n").string());
  int reads = 0;
  // The count goes up each time the check is asked, so three blocks are loaded and the fourth
  // request stops the reading.
  CsvReader reader(input, COMMA, 8, [&reads] { return ++reads > 3; });
  // The header's 10 bytes take two blocks of 8, which leaves one read for the row.
  ASSERT_TRUE(reader.read_header());
  Row row;
  // The second block already held a, and four of the v's, and the third brings eight more, so the
  // reading stops with 12 of the 100 taken.
  EXPECT_THROW(reader.next_row(row), ReadCancelled);
  EXPECT_EQ(reads, 4);
}

}  // namespace
}  // namespace orvelle::input
