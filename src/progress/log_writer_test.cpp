/*
 * Checks the exact bytes the log writer produces, from single texts and nested values up to whole
 * logs. Expected strings are mostly raw literals, so a backslash in them is one the writer must
 * put out. The exact form matters because ProgressLog computes file offsets from the sizes of
 * these texts and overwrites only the end of the log.
 */
#include "progress/log_writer.h"

#include <gtest/gtest.h>

#include <string>

namespace orvelle::progress {
namespace {

std::string json_text(std::string_view text) {
  std::string out;
  append_json_text(out, text);
  return out;
}

TEST(LogWriter, EscapesTexts) {
  struct Case {
    // A std::string, not a C string, so that the case starting with a NUL byte keeps all four of
    // its bytes.
    std::string text;
    std::string written;
  };
  // U+1F600 less 0x10000 is 0xF600: its upper bits 0x3D give d83d, its low ten bits 0x200 give
  // de00. U+FFFF is the last code point written without a pair.
  const Case cases[] = {
      {"", R"("")"},
      {"SKU-1 a/b", R"("SKU-1 a/b")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"C:\\dir", R"("C:\\dir")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\0\x01\x1b\x1f", 4), R"("\u0000\u0001\u001b\u001f")"},
      {"\x7f", R"("\u007f")"},
      {"~ ", R"("~ ")"},
      {"caf\xc3\xa9", R"("caf\u00e9")"},
      {"\xe2\x82\xac", R"("\u20ac")"},
      {"\xef\xbf\xbf", R"("\uffff")"},
      {"\xf0\x9f\x98\x80", R"("\ud83d\ude00")"},
      {"\xf4\x8f\xbf\xbf", R"("\udbff\udfff")"},
      // Bytes that are not UTF-8 (a stray byte, a cut-off sequence, an
      // overlong form, an encoded surrogate) become U+FFFD each.
      {"a\xff", R"("a\ufffd")"},
      {"\xc3", R"("\ufffd")"},
      {"\xc0\xaf", R"("\ufffd\ufffd")"},
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},
      {"\xf0\x9f\x98!", R"("\ufffd\ufffd\ufffd!")"},
  };
  for (const Case& c : cases) EXPECT_EQ(json_text(c.text), c.written) << c.written;
}

TEST(LogWriter, WritesValuesOnOneLineInStoredOrder) {
  // Numbers keep their spelling, so 1.50 keeps its zero and -0 its sign; member names are escaped
  // like texts.
  const LogValue value{LogObject{
      {"z",
       LogValue{LogArray{LogValue{LogNumber{"1.50"}}, LogValue{LogNumber{"-0"}}, LogValue{nullptr},
                         LogValue{true}, LogValue{false}, LogValue{std::string("x")}}}},
      {"a", LogValue{LogObject{}}},
      {"m", LogValue{LogArray{}}},
      {"n\xc3\xa9", LogValue{LogObject{{"k", LogValue{LogArray{LogValue{LogArray{}}}}}}}},
  }};
  std::string out;
  append_json_value(out, value);
  EXPECT_EQ(out, R"({"z": [1.50, -0, null, true, false, "x"], "a": {}, "m": [], )"
                 R"("n\u00e9": {"k": [[]]}})");
}

TEST(LogWriter, FreshLogIsNineteenCharacters) {
  const std::string text = log_text(LogData{});
  EXPECT_EQ(text, R"({"posted_skus": []})");
  EXPECT_EQ(text.size(), 19U);
}

TEST(LogWriter, WritesPostedSkusAmongFurtherMembers) {
  PostedSkus posted;
  posted.add_text("A-1");
  // Goes out as given, without quotes or escaping.
  posted.add_written(R"({"b": 2})");
  posted.add_text("\xc3\xa9");
  const LogData log(LogObject{{"first", LogValue{LogNumber{"1"}}},
                              {"posted_skus", LogValue{}},
                              {"last", LogValue{std::string("x")}}},
                    1, std::move(posted));
  EXPECT_EQ(log_text(log),
            R"({"first": 1, "posted_skus": ["A-1", {"b": 2}, "\u00e9"], "last": "x"})");
  // Must be an exact suffix of the text above, since ProgressLog writes each new element over it
  // and then puts it back behind.
  EXPECT_EQ(log_text_after_posted(log), R"(], "last": "x"})");

  std::string grown;
  append_posted_element(grown, {"A-1", true}, true);
  append_posted_element(grown, {"\xc3\xa9", true}, false);
  append_posted_element(grown, {R"({"b": 2})", false}, false);
  EXPECT_EQ(grown, R"("A-1", "\u00e9", {"b": 2})");
}

}  // namespace
}  // namespace orvelle::progress
