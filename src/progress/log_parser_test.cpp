#include "progress/log_parser.h"

#include <gtest/gtest.h>

#include <string>

#include "progress/log_writer.h"

namespace orvelle::progress {
namespace {

std::string nested(std::size_t depth) {
  return R"({"posted_skus": [], "deep": )" + std::string(depth - 1, '[') +
         std::string(depth - 1, ']') + "}";
}

TEST(LogParser, RefusesWhatIsNotALog) {
  const std::string cases[] = {
      "",
      "   \n\t",
      "{",
      R"({"posted_skus": ["a", )",
      R"({"posted_skus": []} x)",
      R"({"posted_skus": []}{})",
      "\xEF\xBB\xBF{\"posted_skus\": []}",
      "{\"posted_skus\": [\"\xff\"]}",
      "{\"posted_skus\": [\"\xc3\"]}",
      R"({"posted_skus": ["\ud800"]})",
      "{\"posted_skus\": [\"a\tb\"]}",
      R"({"posted_skus": [] /* note */})",
      R"({'posted_skus': []})",
      R"({"posted_skus": [01]})",
      R"({"posted_skus": [NaN]})",
      // Valid JSON, but not an object with a "posted_skus" array.
      "[]",
      "{}",
      R"("posted_skus")",
      "5",
      "null",
      R"({"posted": []})",
      R"({"posted_skus": {}})",
      R"({"posted_skus": "a"})",
      R"({"posted_skus": null})",
      R"({"posted_skus": [], "posted_skus": 1})",
      R"({"x": {"posted_skus": []}})",
      // A number beyond a double must not hide faults elsewhere.
      R"({"posted_skus": [], "a": 1e400, "b": 01})",
      R"({"posted_skus": [], "a": 1e400, "b": [)",
      R"({"posted_skus": [], "a": 1e400 1})",
      R"({"posted_skus": [1e400)",
      nested(513),
  };
  for (const std::string& text : cases) EXPECT_FALSE(parse_log_text(text)) << text;
}

TEST(LogParser, WritesBackInTheLogsForm) {
  struct Case {
    std::string text;
    std::string written;
  };
  const Case cases[] = {
      {R"({"posted_skus":[]})", R"({"posted_skus": []})"},
      {" {\n\t\"posted_skus\" : [ \"a\" ,\"b\" ] }  \r\n", R"({"posted_skus": ["a", "b"]})"},
      {R"({"z": 1, "posted_skus": ["a"], "a": {"k": [true, null, false]}})",
       R"({"z": 1, "posted_skus": ["a"], "a": {"k": [true, null, false]}})"},
      // Numbers keep their text, also where a double would change it.
      {R"({"posted_skus": [], "n": [-0, 0, 1.50, 1E+2, -0.0e0, 12345678901234567890123,)"
       R"( 18446744073709551616, -9223372036854775809, 1e-400, 1e400, -2E999]})",
       R"({"posted_skus": [], "n": [-0, 0, 1.50, 1E+2, -0.0e0, 12345678901234567890123,)"
       R"( 18446744073709551616, -9223372036854775809, 1e-400, 1e400, -2E999]})"},
      // Texts that look like numbers, with escaped quotes, stay texts.
      {R"({"1e400": "x\"1e999", "posted_skus": ["-0", 2e400], "\\": -0})",
       R"({"1e400": "x\"1e999", "posted_skus": ["-0", 2e400], "\\": -0})"},
      // A name given twice keeps its last value in the place of the first.
      {R"({"a": 1, "posted_skus": ["x"], "a": 2})", R"({"a": 2, "posted_skus": ["x"]})"},
      {R"({"posted_skus": 5, "b": 1, "posted_skus": ["y"]})", R"({"posted_skus": ["y"], "b": 1})"},
      {R"({"posted_skus": ["x"], "posted_skus": ["y", "z"]})", R"({"posted_skus": ["y", "z"]})"},
      {R"({"posted_skus": [{"k": 1, "j": 2, "k": [3]}], "o": {"k": 1, "j": 2, "k": 3}})",
       R"({"posted_skus": [{"k": [3], "j": 2}], "o": {"k": 3, "j": 2}})"},
      // Escapes come out in the log's own form.
      {"{\"posted_skus\": [\"\\u00E9\\/\\u0041\", \"\xc3\xa9\", \"\xf0\x9f\x98\x80\", "
       "\"\\ud83d\\uDE00\"]}",
       R"({"posted_skus": ["\u00e9/A", "\u00e9", "\ud83d\ude00", "\ud83d\ude00"]})"},
      {R"({"": "\u0000\u007F", "posted_skus": ["a\u0000b", "\b\f\n\r\t\"\\"]})",
       R"({"": "\u0000\u007f", "posted_skus": ["a\u0000b", "\b\f\n\r\t\"\\"]})"},
      {R"({"posted_skus": ["a", 1, {"b": [2.0]}, null, [], "a", true]})",
       R"({"posted_skus": ["a", 1, {"b": [2.0]}, null, [], "a", true]})"},
      {nested(512), nested(512)},
  };
  for (const Case& c : cases) {
    const auto log = parse_log_text(c.text);
    ASSERT_TRUE(log) << c.text;
    EXPECT_EQ(log_text(*log), c.written);
  }
}

TEST(LogParser, ListsTheTextElementsOfPostedSkus) {
  const auto log = parse_log_text(
      R"({"other": ["b"], "posted_skus": ["a", 7, "a", {"c": "d"}, "", "A\u00e9"]})");
  ASSERT_TRUE(log);
  EXPECT_EQ(log->posted_count(), 6U);
  for (const char* sku : {"a", "", "A\xc3\xa9"}) EXPECT_TRUE(log->is_posted(sku)) << sku;
  for (const char* sku : {"b", "7", "c", "d", "A", "a "}) EXPECT_FALSE(log->is_posted(sku)) << sku;
}

}  // namespace
}  // namespace orvelle::progress
