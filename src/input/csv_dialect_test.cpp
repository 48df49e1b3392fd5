#include "input/csv_dialect.h"

#include <gtest/gtest.h>

#include <string>

#include "support/temp_dir.h"

namespace orvelle::input {
namespace {

struct DialectCase {
  std::string line;
  std::optional<Dialect> expected;
};

// delimiter, quote, skip leading spaces
constexpr Dialect COMMA{',', '"', false};
constexpr Dialect SEMICOLON{';', '"', false};

TEST(DetectDialect, FollowsTheTwoRules) {
  const DialectCase cases[] = {
      // No quoted names: the delimiter that occurs, the comma when both do.
      {"sku,image", COMMA},
      {"sku;image", SEMICOLON},
      {"sku;image;a,b", COMMA},
      {"sku, image", Dialect{',', '"', true}},
      {"sku, image;x", Dialect{',', '"', true}},
      {"sku ,image", COMMA},
      {"a, b,c", COMMA},
      {"sku, image,", COMMA},
      {"sku;\"a\"\"b\"", SEMICOLON},
      {"sku", std::nullopt},
      {"sku\timage", std::nullopt},
      {"", std::nullopt},
      {"\"sku,image\"", COMMA},
      {"sku,\"image\"", COMMA},
      // A byte-order mark keeps the first name from counting as quoted.
      {"\xEF\xBB\xBF\"sku\",\"image\"", COMMA},
      {"\"sku\" ,\"image\"", COMMA},

      // A quoted name between two equal delimiters.
      {"\"sku\",\"image\",\"x\"", COMMA},
      {"sku;\"image\";x", SEMICOLON},
      {"'sku','image','x'", Dialect{',', '\'', false}},
      {"\"sku\", \"image\", \"x\"", Dialect{',', '"', true}},
      {"\"sku\",\"image\", \"x\", \"y\"", COMMA},
      {"\"sku\",\"im\"\"age\",x", Dialect{',', '"', false}},
      // A quoted name may hold the other delimiter.
      {"x;\"a,b\";y", SEMICOLON},

      // Failing that, a quoted name at the start.
      {"\"sku\";\"image\"", SEMICOLON},
      {"'sku','image'", Dialect{',', '\'', false}},
      {"\"sku\", \"image\"", Dialect{',', '"', true}},
      {"\"a,b\";c", SEMICOLON},
      {"\"a\"\"b\",\"image\"", Dialect{',', '"', false}},
      {"\"sku\",\"a\"\"b\"", Dialect{',', '"', false}},
      {"id;\"a\";\"b\"; \"c\"\"d\";x", Dialect{';', '"', false}},
      {"\"sku\",\"\",x", COMMA},
      {"'it''s';x", Dialect{';', '\'', false}},
  };
  for (const DialectCase& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(detect_dialect(c.line), c.expected);
  }
}

// Mixed lines are not covered by the rules; the pair seen most often wins.
TEST(DetectDialect, MixedQuotedNamesFollowTheMostFrequentPair) {
  EXPECT_EQ(detect_dialect(";'a';\"b\",\"c\",\"d\","), COMMA);
  EXPECT_EQ(detect_dialect(",'a',;\"b\";"), (Dialect{',', '\'', false}));
}

// Many quotes that never close must not make detection slow.
TEST(DetectDialect, StaysLinearOnOpenQuotes) {
  std::string line;
  for (int i = 0; i < 200000; ++i) line += ",\"a";
  EXPECT_EQ(detect_dialect(line), COMMA);
}

struct FirstLineCase {
  const char* name;
  std::string bytes;
  std::optional<std::string> line;  // empty: refused
};

TEST(ReadFirstLine, ReadsUpToTheFirstLineBreakAndChecksTheLeadingBlock) {
  const std::string block_of_ascii(LEADING_BLOCK_SIZE, 'x');
  const FirstLineCase cases[] = {
      {"lf", "sku,image\na,b\n", "sku,image"},
      {"cr lf", "sku,image\r\na,b\r\n", "sku,image"},
      {"cr", "sku,image\ra,b", "sku,image"},
      {"no line break", "sku,image", "sku,image"},
      {"empty input", "", ""},
      {"empty first line", "\nsku,image\n", ""},
      {"bad byte in the first line", "sk\xFFu,image\n", std::nullopt},
      {"bad byte later in the leading block", "sku,image\na,\xFF\n", std::nullopt},
      {"cut off character at the end", "sku,image\na,\xC3", std::nullopt},
      {"bad byte after the leading block", "sku,image\n" + block_of_ascii + "\xFF", "sku,image"},
      {"character split by the leading block's end",
       "sku,image\n" + block_of_ascii.substr(10 + 1) + "\xC3\xA9", "sku,image"},
      {"first line longer than a block", block_of_ascii + block_of_ascii + ",y\n",
       block_of_ascii + block_of_ascii + ",y"},
      {"first line over the limit", std::string(MAX_FIRST_LINE_SIZE + 1, 'x') + ",y\n",
       std::nullopt},
  };
  test_support::TempDir dir;
  for (const FirstLineCase& c : cases) {
    SCOPED_TRACE(c.name);
    InputFile input(dir.write("in.csv", c.bytes).string());
    if (c.line) {
      EXPECT_EQ(read_first_line(input), *c.line);
    } else {
      EXPECT_THROW(read_first_line(input), std::runtime_error);
    }
  }
}

}  // namespace
}  // namespace orvelle::input
