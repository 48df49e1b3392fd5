/*
 * Checks the CSV writer by a round trip: header and records are built in memory, written to a file
 * and read back through dialect detection and CsvReader, and must give the same names, SKUs and
 * images. Two smaller tests pin down the exact bytes of a record and of the header, and the
 * dialect detected from that header.
 */
#include "input/csv_writer.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "input/csv_dialect.h"
#include "input/csv_reader.h"
#include "support/temp_dir.h"

namespace orvelle::input {
namespace {

using namespace std::string_literals;

struct ReadBack {
  std::vector<std::string> names;
  std::vector<std::pair<std::string, std::string>> rows;  // sku, image
};

// Reads bytes as a run reads its input: the dialect from the first line,
// then the header and the rows, in reads of block_size bytes.
ReadBack read_back(const test_support::TempDir& dir, const std::string& bytes,
                   std::size_t block_size) {
  InputFile input(dir.write("report.csv", bytes).string());
  const std::optional<Dialect> dialect = detect_dialect(read_first_line(input));
  // Thrown rather than asserted, since the ASSERT macros of GoogleTest work only in functions that
  // return void.
  if (!dialect) throw std::runtime_error("no dialect");
  // Reading the first line has moved the position, and the reader needs the header from its start.
  input.rewind();
  CsvReader reader(input, *dialect, block_size);
  ReadBack back;
  reader.read_header();
  back.names = reader.field_names();
  Row row;
  while (reader.next_row(row)) {
    back.rows.emplace_back(row.sku.value_or("<absent>"), row.image.value_or("<absent>"));
  }
  return back;
}

// One value is split into two literals because the hex escape before the e would otherwise take it
// in as another digit.
TEST(CsvWriter, EveryValueReadsBackAsWritten) {
  // Values as the reader can give them: UTF-8 without NUL, line feeds only.
  const std::string hostile[] = {
      "plain",
      "a,b",
      "a;b",
      "\"",
      "\"\"",
      "a\"b",
      "\"quoted\"",
      "a\"b,c\"d",
      "'single'",
      "line\nbreak",
      "\n",
      "ends with a break\n",
      " leading space",
      "  ",
      "trailing space ",
      "\ttab",
      "Gr\xC3\xBC\xC3\x9F"
      "e \xE2\x82\xAC \xF0\x9F\x98\x80",
      "=1+2",
      "\"a\",\"b\"\n\"c\";'d'",
      "",
  };
  const std::array<std::string_view, 4> header = {"sku", "image", "outcome", "detail"};
  std::string text = csv_header_line(header);
  std::vector<std::pair<std::string, std::string>> expected;
  for (std::size_t i = 0; i < std::size(hostile); ++i) {
    // Each value once as the SKU and once as the image, beside another one.
    const std::string& other = hostile[(i + 1) % std::size(hostile)];
    // The value also goes last, right before the line feed that ends the record. The detail column
    // is not compared, but wrong quoting there would spoil the rows after it.
    const std::array<std::string_view, 4> values = {hostile[i], other, "not_found", hostile[i]};
    append_csv_record(text, values);
    expected.emplace_back(hostile[i], other);
  }

  test_support::TempDir dir;
  for (const std::size_t block_size : {std::size_t{1}, std::size_t{5}, CsvReader::BLOCK_SIZE}) {
    SCOPED_TRACE("reads of " + std::to_string(block_size) + " bytes");
    const ReadBack back = read_back(dir, text, block_size);
    EXPECT_EQ(back.names, (std::vector<std::string>{"sku", "image", "outcome", "detail"}));
    EXPECT_EQ(back.rows, expected) << text;
  }
}

TEST(CsvWriter, QuotesEveryValueAndDoublesItsQuotes) {
  std::string line;
  const std::array<std::string_view, 3> values = {"a", "b\"c", ""};
  append_csv_record(line, values);
  EXPECT_EQ(line, "\"a\",\"b\"\"c\",\"\"\n");
}

TEST(CsvWriter, TheHeaderIsOnePlainLineThatKeepsLeadingSpaces) {
  const std::array<std::string_view, 2> names = {"sku", "image"};
  const std::string line = csv_header_line(names);
  ASSERT_EQ(line, "sku,image\n");
  // The line goes in without its line feed.
  const std::optional<Dialect> dialect = detect_dialect(line.substr(0, line.size() - 1));
  ASSERT_TRUE(dialect.has_value());
  EXPECT_EQ(dialect->delimiter, ',');
  EXPECT_EQ(dialect->quote, '"');
  EXPECT_FALSE(dialect->skip_leading_spaces);
}

}  // namespace
}  // namespace orvelle::input
