/*
 * Reads small files to their end after each kind of rewind and compares the bytes, with whole,
 * partial, repeated and misplaced byte-order marks.
 */
#include "input/input_file.h"

#include <gtest/gtest.h>

#include <string>

#include "support/temp_dir.h"

namespace orvelle::input {
namespace {

// Reads from the current position and leaves the file at its end, so each rewind in the test
// starts from there.
std::string rest_of(InputFile& input) {
  std::string rest;
  char buffer[64];
  while (const std::size_t n = input.read(buffer, sizeof buffer)) rest.append(buffer, n);
  return rest;
}

TEST(InputFile, RewindsPastAByteOrderMarkAtTheStartOnly) {
  const struct {
    const char* name;
    std::string bytes;
    std::string text;
  } cases[] = {
      {"a mark before the header", "\xEF\xBB\xBFsku,image\n", "sku,image\n"},
      {"only a mark", "\xEF\xBB\xBF", ""},
      {"a second mark is text", "\xEF\xBB\xBF\xEF\xBB\xBFsku", "\xEF\xBB\xBFsku"},
      {"no mark", "sku,image\n", "sku,image\n"},
      {"empty", "", ""},
      {"the start of a mark", "\xEF\xBB", "\xEF\xBB"},
      {"another character of the same lead bytes", "\xEF\xBB\x80,x", "\xEF\xBB\x80,x"},
      {"a mark later in the file", "sku\xEF\xBB\xBF,image", "sku\xEF\xBB\xBF,image"},
  };
  test_support::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InputFile input(dir.write("in.csv", c.bytes).string());
    EXPECT_EQ(rest_of(input), c.bytes);
    input.rewind_past_byte_order_mark();
    EXPECT_EQ(rest_of(input), c.text);
    // A second call must start from the first byte again: in the case with two marks it skips one,
    // as before, and not the next.
    input.rewind_past_byte_order_mark();
    EXPECT_EQ(rest_of(input), c.text);
    input.rewind();
    EXPECT_EQ(rest_of(input), c.bytes);
  }
}

}  // namespace
}  // namespace orvelle::input
