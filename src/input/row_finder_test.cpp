/*
 * Checks that rows found again by number match what the pass read, and that a changed input is
 * reported. The first test compares each row with the text recorded during the pass, in several
 * orders and with several block sizes. The others run a whole pass through Passed, then change the
 * file under the open finder and look at the exact message or at the values returned.
 */
#include "input/row_finder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace orvelle::input {
namespace {

constexpr Dialect COMMA{',', '"', false};

// The brackets keep an empty value, shown as <>, apart from an absent one.
std::string shown(std::optional<std::string_view> value) {
  return value ? "<" + std::string(*value) + ">" : std::string("absent");
}
std::string describe(const Row& row) { return shown(row.sku) + " " + shown(row.image); }
std::string describe(const RowFinder::Values& row) { return shown(row.sku) + " " + shown(row.image); }

// Rows that end in every way, run over lines, stand after empty lines, and
// span more than one mark of the finder.
std::string tricky_input() {
  std::string text = "\xEF\xBB\xBFsku,image\r\n\r\n";
  text += "\"a\r\nb\",x.jpg\r\n";
  text += "\n\nc\r";
  text += "d,\"y\"\"\"\n";
  text += "e\n";
  text += "short\n";
  for (int i = 0; i < 150; ++i) {
    // Each third row has a quoted image that runs over a line feed, and ends with a lone CR.
    text += "s" + std::to_string(i) + (i % 3 == 0 ? ",\"q\n" + std::to_string(i) + "\"\r" : ",i\n");
  }
  return text + "last,z.jpg";
}

// The finder gives every row as the pass read it, asked for in any order,
// whatever the blocks of the pass.
TEST(RowFinder, ReadsEveryRowAgainAsThePassReadIt) {
  const test_support::TempDir dir;
  InputFile input(dir.write("in.csv", tricky_input()).string());
  // This sets the blocks of the pass; the finder reads with its own block size. Blocks of one byte
  // part each CR LF and each doubled quote.
  for (const std::size_t block_size : {std::size_t{1}, std::size_t{5}, CsvReader::BLOCK_SIZE}) {
    input.rewind_past_byte_order_mark();
    CsvReader pass(input, COMMA, block_size);
    ASSERT_TRUE(pass.read_header());
    RowFinder finder(input, pass);
    std::vector<std::string> passed;
    Row row;
    while (pass.next_row(row)) {
      finder.passed(row);
      passed.push_back(describe(row));
      // While the pass goes on, as validation asks.
      ASSERT_EQ(describe(finder.find(row.number)), passed.back());
      // Past row 64 this makes the finder drop the current mark's rows for those of the first
      // mark, so the next round has to read the later mark again.
      ASSERT_EQ(describe(finder.find(1)), passed.front());
    }
    // Five rows before the loop, 150 from it and the last one; the empty lines do not count. With
    // 64 rows to a mark they span three marks.
    ASSERT_EQ(passed.size(), 156U);
    std::vector<std::size_t> order;
    for (std::size_t n = 1; n <= passed.size(); ++n) order.push_back(n);
    for (std::size_t n = passed.size(); n >= 1; --n) order.push_back(n);
    for (std::size_t n = 1; n <= passed.size(); n += 37) order.push_back(n);
    for (const std::size_t n : order) {
      ASSERT_EQ(describe(finder.find(n)), passed[n - 1]) << "block size " << block_size;
    }
  }
}

struct Passed {
  InputFile input;
  CsvReader pass;
  RowFinder finder;

  // Members are built in the order declared, which the finder needs because it refers to input.
  // The comma expression reads the header before the finder is constructed, since the finder takes
  // over the header that pass has read.
  Passed(const std::filesystem::path& path, bool check_digests)
      : input(path.string()), pass(input, COMMA), finder((pass.read_header(), input), pass,
                                                         check_digests) {
    Row row;
    while (pass.next_row(row)) finder.passed(row);
  }
};

void expect_changed(RowFinder& finder, std::size_t number, const std::string& message) {
  try {
    finder.find(number);
    ADD_FAILURE() << "no error for row " << number;
  } catch (const InputChanged& error) {
    EXPECT_EQ(std::string(error.what()), message);
  }
}

TEST(RowFinder, SaysSoWhenTheInputLostTheRow) {
  const test_support::TempDir dir;
  const std::filesystem::path path = dir.write("in.csv", "sku,image\na,1\nb,2\n");
  Passed passed(path, false);
  // The header takes 10 bytes and row 1 takes 4, so cutting at 14 leaves row 1 whole and removes
  // row 2.
  std::filesystem::resize_file(path, 14);
  const std::string message =
      "The input file " + path.string() + " changed while it was read: row 2 is gone.";
  expect_changed(passed.finder, 2, message);
  // Row 1 is still in the file, but its mark is read as a whole and fails at row 2 again; the
  // failed read before kept no rows.
  expect_changed(passed.finder, 1, message);
}

// Rows written over in place, to the same length: only the digests of the
// pass tell them from those it read.
TEST(RowFinder, WithDigestsRefusesRowsWrittenOverSinceThePass) {
  const test_support::TempDir dir;
  std::string text = "sku,image\n";
  for (int i = 0; i < 100; ++i) text += "s" + std::to_string(100 + i) + ",i.jpg\n";
  const std::filesystem::path path = dir.write("in.csv", text);
  Passed checked(path, true);
  Passed unchecked(path, false);
  // Row 70 belongs to the second mark, rows 65 to 100, whose values now stay in memory; that is
  // why the same question is still answered after the file is rewritten.
  EXPECT_EQ(describe(checked.finder.find(70)), "<s169> <i.jpg>");
  text.replace(text.find("s101"), 4, "s999");
  dir.write("in.csv", text);
  EXPECT_EQ(describe(checked.finder.find(70)), "<s169> <i.jpg>") << "another mark's rows";
  // Only row 2 differs, but a digest covers a whole mark, so the message names rows 1 to 64.
  expect_changed(checked.finder, 2,
                 "The input file " + path.string() +
                     " changed while it was read: rows 1 to 64 are not those checked.");
  // The new text has the same length, so the row offsets still fit and, without digests, the new
  // value comes back with no error.
  EXPECT_EQ(describe(unchecked.finder.find(2)), "<s999> <i.jpg>");
}

}  // namespace
}  // namespace orvelle::input
