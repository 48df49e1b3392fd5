#include "input/row_finder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace orvelle::input {
namespace {

constexpr Dialect COMMA{',', '"', false};

std::string describe(const Row& row) {
  const auto shown = [](std::optional<std::string_view> value) {
    return value ? "<" + std::string(*value) + ">" : std::string("absent");
  };
  return std::to_string(row.number) + " " + shown(row.sku) + " " + shown(row.image);
}

// Rows that end in every way, run over lines, stand after empty lines, and
// span more than one mark of the finder.
std::string tricky_input() {
  std::string text = "\xEF\xBB\xBFsku,image\r\n\r\n";
  text += "\"a\r\nb\",x.jpg\r\n";
  text += "\n\nc\r";
  text += "d,\"y\"\"\"\n";
  text += "e\n";
  for (int i = 0; i < 150; ++i) {
    text += "s" + std::to_string(i) + (i % 3 == 0 ? ",\"q\n" + std::to_string(i) + "\"\r" : ",i\n");
  }
  return text + "last,z.jpg";
}

// The finder gives every row as the pass read it, asked for in any order,
// whatever the blocks of the pass.
TEST(RowFinder, ReadsEveryRowAgainAsThePassReadIt) {
  const test_support::TempDir dir;
  InputFile input(dir.write("in.csv", tricky_input()).string());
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
      ASSERT_EQ(describe(finder.find(1)), passed.front());
    }
    ASSERT_EQ(passed.size(), 155U);
    std::vector<std::size_t> order;
    for (std::size_t n = 1; n <= passed.size(); ++n) order.push_back(n);
    for (std::size_t n = passed.size(); n >= 1; --n) order.push_back(n);
    for (std::size_t n = 1; n <= passed.size(); n += 37) order.push_back(n);
    for (const std::size_t n : order) {
      ASSERT_EQ(describe(finder.find(n)), passed[n - 1]) << "block size " << block_size;
    }
  }
}

TEST(RowFinder, SaysSoWhenTheInputLostTheRow) {
  const test_support::TempDir dir;
  const std::filesystem::path path = dir.write("in.csv", "sku,image\na,1\nb,2\n");
  InputFile input(path.string());
  CsvReader pass(input, COMMA);
  pass.read_header();
  RowFinder finder(input, pass);
  Row row;
  while (pass.next_row(row)) finder.passed(row);
  std::filesystem::resize_file(path, 14);
  EXPECT_EQ(*finder.find(1).sku, "a");
  try {
    finder.find(2);
    FAIL() << "no error";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()),
              "The input file " + path.string() + " changed while it was read: row 2 is gone.");
  }
  EXPECT_EQ(*finder.find(1).sku, "a");
}

}  // namespace
}  // namespace orvelle::input
