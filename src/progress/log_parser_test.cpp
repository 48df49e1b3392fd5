#include "progress/log_parser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "progress/log_writer.h"

namespace orvelle::progress {
namespace {

// Joins the parts as std::string, because a NUL inside a literal passed as a plain character
// pointer would end the text there and the case would test less than it shows.
std::string nul_between(std::string_view before, std::string_view after) {
  return std::string(before) + '\0' + std::string(after);
}

// The object itself is the first level, so depth - 1 arrays go inside it: nested(512) is one
// object around 511 arrays. depth must be at least 2, since 1 leaves "deep" without a value and 0
// wraps the unsigned subtraction.
std::string nested(std::size_t depth) {
  return R"({"posted_skus": [], "deep": )" + std::string(depth - 1, '[') +
         std::string(depth - 1, ']') + "}";
}

// The text handed over in pieces of the given size, counting what was asked
// for.
struct PieceSource {
  std::string_view text;
  std::size_t size;
  std::size_t handed = 0;

  std::string_view operator()() {
    const std::string_view piece = text.substr(std::min(handed, text.size()), size);
    handed += piece.size();
    return piece;
  }
};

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
      R"({"posted_skus": ["\udc00"]})",
      R"({"posted_skus": ["\ud800\u0041"]})",
      R"({"posted_skus": ["\ud800\n"]})",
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
      // Only NUL bytes may follow the log; a NUL ends nothing.
      nul_between(R"({"posted_skus": ["A"]})", "garbage"),
      nul_between(R"({"posted_skus": ["A"]})", std::string(1, '\0') + " "),
      nul_between(R"({"posted_skus": ["A"]})", "{}"),
      nul_between("", R"({"posted_skus": []})"),
      nul_between(R"({"posted_skus": ["A)", R"("]})"),
      std::string(3, '\0'),
  };
  for (const std::string& text : cases) EXPECT_FALSE(parse_log_text(text)) << text;
}

// Reads each text and writes it again, which shows both what the parser keeps and what it
// normalises. Spacing and escapes change to the writer's form, while number texts, member order
// and the kinds of the elements stay. For a repeated name, {"a": 1, "posted_skus": ["x"], "a": 2}
// comes back with "a" still first but holding 2, and the same rule applies inside nested objects.
TEST(LogParser, WritesBackInTheLogsForm) {
  struct Case {
    // A std::string rather than a character pointer, because the last case ends in three NUL bytes
    // that must reach the parser.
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
      {R"({"posted_skus": ["A"]})" + std::string(3, '\0'), R"({"posted_skus": ["A"]})"},
  };
  for (const Case& c : cases) {
    const auto log = parse_log_text(c.text);
    // ASSERT, because the next line dereferences the optional.
    ASSERT_TRUE(log) << c.text;
    EXPECT_EQ(log_text(*log), c.written);
  }
}

// Separates what is counted from what can be looked up: elements of any kind count, but only texts
// directly in the array match.
TEST(LogParser, ListsTheTextElementsOfPostedSkus) {
  const auto log = parse_log_text(
      R"({"other": ["b"], "posted_skus": ["a", 7, "a", {"c": "d"}, "", "A\u00e9"]})");
  ASSERT_TRUE(log);
  // Six with the number, the object, the empty text and the second "a", because repeated elements
  // are not merged on reading.
  EXPECT_EQ(log->posted_count(), 6U);
  for (const char* sku : {"a", "", "A\xc3\xa9"}) EXPECT_TRUE(log->is_posted(sku)) << sku;
  // "b" stands in another member, "7" is a number and not a text, "c" and "d" lie inside a nested
  // object, and "A" and "a " are only near matches.
  for (const char* sku : {"b", "7", "c", "d", "A", "a "}) EXPECT_FALSE(log->is_posted(sku)) << sku;
}

TEST(LogParser, RecoversWhatWasCompleteBeforeACut) {
  struct Case {
    std::string text;
    std::string recovered;
  };
  const std::string written = R"({"posted_skus": ["A-1", "B-2"]})";
  const Case cases[] = {
      {R"({"posted_skus": [)", R"({"posted_skus": []})"},
      {R"({"posted_skus": [")", R"({"posted_skus": []})"},
      {R"({"posted_skus": ["A-)", R"({"posted_skus": []})"},
      {R"({"posted_skus": ["A-1")", R"({"posted_skus": ["A-1"]})"},
      {R"({"posted_skus": ["A-1",)", R"({"posted_skus": ["A-1"]})"},
      {R"({"posted_skus": ["A-1", "B)", R"({"posted_skus": ["A-1"]})"},
      {R"({"posted_skus": ["A-1", "B-2"])", written},
      {R"({"posted_skus": ["A-1", "B-2"], )", written},
      {std::string(R"({"posted_skus": ["A-1", "B-2)") + std::string(40, '\0'),
       R"({"posted_skus": ["A-1"]})"},
      // Cut inside an escape, a number, a literal or a character.
      {R"({"posted_skus": ["A-1", "\u00)", R"({"posted_skus": ["A-1"]})"},
      {R"({"posted_skus": ["A-1", "x\)", R"({"posted_skus": ["A-1"]})"},
      {R"({"posted_skus": ["A-1", 12)", R"({"posted_skus": ["A-1"]})"},
      {R"({"posted_skus": ["A-1", tr)", R"({"posted_skus": ["A-1"]})"},
      {"{\"posted_skus\": [\"A-1\", \"\xc3", R"({"posted_skus": ["A-1"]})"},
      // Other members: the ones before the cut are kept, the cut one is not.
      {R"({"run": {"n": 1}, "posted_skus": ["A-1", ")",
       R"({"run": {"n": 1}, "posted_skus": ["A-1"]})"},
      {R"({"posted_skus": ["A-1"], "note": "a", "more": {"k": [1, )",
       R"({"posted_skus": ["A-1"], "note": "a"})"},
      // The cut member repeats a name: it keeps the value it had, and no
      // other member goes in its stead.
      {R"({"note": "a", "posted_skus": ["A-1"], "more": 2, "note": {"k": [1, )",
       R"({"note": "a", "posted_skus": ["A-1"], "more": 2})"},
      {R"({"posted_skus": ["A-1"], "note": 12)", R"({"posted_skus": ["A-1"]})"},
      {R"({"posted_skus": ["A-1"], "note")", R"({"posted_skus": ["A-1"]})"},
  };
  for (const Case& c : cases) {
    const auto log = recover_cut_log_text(c.text);
    ASSERT_TRUE(log) << c.text;
    EXPECT_EQ(log_text(*log), c.recovered) << c.text;
  }
}

// Recovery must not stand in for parsing, nor accept damage as a cut. A text that ends early
// counts only if everything up to the end could still be the start of a valid log: ["A-1" "B-2"
// lacks a comma, and no further text could mend that. A "posted_skus" inside another member does
// not count as the log's array.
TEST(LogParser, RecoversNothingFromALogThatIsNotCutShort) {
  const std::string cases[] = {
      // Readable as it is.
      R"({"posted_skus": ["A-1"]})",
      nul_between(R"({"posted_skus": []})", ""),
      // Cut before the array begins.
      "",
      "{",
      R"({"posted_skus": )",
      R"({"other": ["A-1", )",
      R"({"posted": ["A-1", )",
      R"({"x": {"posted_skus": ["A-1", )",
      // Damaged elsewhere than at the end.
      R"({"posted_skus": ["A-1" "B-2")",
      R"({"posted_skus": ["A-1", x)",
      R"({"posted_skus": ["A-1"]} t)",
      R"({"posted_skus": ["A-1"]}})",
      nul_between(R"({"posted_skus": ["A-1", )", R"("B)"),
      "\xEF\xBB\xBF{\"posted_skus\": [\"A-1\", ",
      R"({"posted_skus": 5, )",
      "[\"posted_skus\", ",
  };
  // The text is printed on failure because the cases have no names.
  for (const std::string& text : cases) EXPECT_FALSE(recover_cut_log_text(text)) << text;
}

// Where a piece ends never changes what is read: a character, an escape, a
// number or a name split between two reads is read as one.
TEST(LogParser, ReadsTheSameWhereverThePiecesEnd) {
  const std::string texts[] = {
      R"({"v": -1.50e+3, "posted_skus": ["A-1", "caf\u00e9", "\ud83d\ude00", null], "w": {}})",
      "{\"posted_skus\": [\"\xc3\xa9\xf0\x9f\x98\x80\", true, [1, {\"k\": \"\\\"\"}]]}",
      R"({"posted_skus": ["A-1", "B-2)",
      R"({"posted_skus": ["A-1"], "note": "a", "more": {"k": [1, )",
      std::string(R"({"posted_skus": ["A-1"]})") + std::string(7, '\0'),
      std::string(R"({"posted_skus": ["A-1", "B)") + std::string(5, '\0'),
      nul_between(R"({"posted_skus": ["A"]})", "x"),
      "{\"posted_skus\": [\"\xc3x\"]}",
  };
  for (const std::string& text : texts) {
    PieceSource whole{text, text.size()};
    const LogTextReading expected = read_log_text(std::ref(whole));
    for (std::size_t size = 1; size <= 9; ++size) {
      PieceSource pieces{text, size};
      const LogTextReading reading = read_log_text(std::ref(pieces));
      EXPECT_EQ(reading.kind, expected.kind) << text << " in pieces of " << size;
      EXPECT_EQ(reading.data, expected.data) << text << " in pieces of " << size;
    }
  }
}

// A start, then a unit over and over, in pieces, for as long as it is read.
struct EndlessSource {
  std::string start;
  std::string piece;  // the unit repeated
  std::size_t handed = 0;

  std::string_view operator()() {
    const std::string_view given = handed == 0 ? std::string_view(start) : piece;
    handed += given.size();
    return given;
  }
};

// A log path that names some other large file costs neither the file's size
// in memory nor the time to read it all: reading stops at the first byte
// that cannot belong to a log, a text too long for a SKU or more besides the
// SKUs than a log holds.
TEST(LogParser, StopsWhereNoLogCouldGoOn) {
  constexpr std::size_t kPiece = 4096;
  struct Case {
    const char* what;
    std::string start;
    std::string unit;
    std::size_t read_at_most;
  };
  const Case cases[] = {
      {"a file that is no JSON", "\177ELF", "\x01", kPiece},
      {"a JSON array", "[", "1, ", 2 * kPiece},
      {"a text longer than any SKU", R"({"posted_skus": ["A-1", ")", "a",
       kMaxLogToken + 2 * kPiece},
      {"a long name", R"({")", "n", kMaxLogToken + 2 * kPiece},
      {"a long number", R"({"posted_skus": [], "n": 1)", "0", kMaxLogToken + 2 * kPiece},
      {"another program's records", R"({"records": [)", R"({"id": 1}, )",
       2 * kMaxLogExtras + kPiece},
      {"deep nesting", R"({"posted_skus": [], "deep": )", "[", 2 * kPiece},
  };
  for (const Case& c : cases) {
    EndlessSource source{c.start, {}};
    while (source.piece.size() < kPiece) source.piece += c.unit;
    const LogTextReading reading = read_log_text(std::ref(source));
    EXPECT_EQ(reading.kind, LogTextReading::Kind::not_a_log) << c.what;
    EXPECT_LE(source.handed, c.read_at_most) << c.what;
  }

  // A log, however long, is read to its end.
  std::string long_log = R"({"posted_skus": [)";
  for (int i = 0; i < 200000; ++i) {
    long_log.append("\"SKU-").append(std::to_string(i)).append("\", ");
  }
  long_log += R"("last"]})";
  PieceSource source{long_log, kPiece};
  const LogTextReading reading = read_log_text(std::ref(source));
  ASSERT_EQ(reading.kind, LogTextReading::Kind::log);
  EXPECT_EQ(reading.data->posted_count(), 200001U);
  EXPECT_TRUE(reading.data->is_posted("last"));
}

}  // namespace
}  // namespace orvelle::progress
