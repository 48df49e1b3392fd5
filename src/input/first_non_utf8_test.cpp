/*
 * Writes byte strings to a temporary file one after another, runs the search on each, and compares
 * the line, offset and byte it reports, or checks that it reports nothing.
 */
#include "input/first_non_utf8.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/temp_dir.h"

namespace orvelle::input {
namespace {

// Longer than one read, so that characters fall on its end.
const std::string MEBIBYTE(1024 * 1024, 'x');

TEST(FirstNonUtf8, NamesTheLineAndOffsetOfTheFirstBadByte) {
  const struct {
    const char* name;
    std::string bytes;
    // Empty when the search must find nothing; the offset and byte of such a case are not
    // compared.
    std::optional<std::size_t> line;
    std::size_t offset;
    unsigned char byte;
  } cases[] = {
      {"all UTF-8, a replacement character included", "sku,\xEF\xBF\xBD\nn\xC3\xA9\n", std::nullopt,
       0, 0},
      {"LF, CR LF and CR each end one line", "a\nb\r\nc\rd\xFF", 4, 8, 0xFF},
      {"an overlong form", "sku,image\n\xC0\xAF", 2, 10, 0xC0},
      {"a lead byte without its continuation", "ab\xE2\x82z", 1, 2, 0xE2},
      {"a character cut off by the end", "a\n\xF0\x9F\x98", 2, 2, 0xF0},
      {"a character split between two reads", MEBIBYTE.substr(1) + "\xC3\xA9\n\x80", 2,
       MEBIBYTE.size() + 2, 0x80},
      {"a bad byte as the last of a read", MEBIBYTE.substr(1) + "\xFF", 1, MEBIBYTE.size() - 1,
       0xFF},
  };
  test_support::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InputFile input(dir.write("in.csv", c.bytes).string());
    // Where the input was left does not matter: the search starts at the start.
    char skipped[2];
    input.read(skipped, sizeof skipped);
    // An empty function means no cancelling: the search tests it before calling it.
    const std::optional<NonUtf8Byte> found = find_first_non_utf8(input, {});
    ASSERT_EQ(found.has_value(), c.line.has_value());
    if (!found) continue;
    EXPECT_EQ(found->line, *c.line);
    EXPECT_EQ(found->offset, c.offset);
    EXPECT_EQ(found->byte, c.byte);
  }
}

}  // namespace
}  // namespace orvelle::input
