/*
 * Tables of raw texts and the exact form in which each is to be shown. They run through the
 * escaping and the shortening separately, and then through the function that does both, where the
 * order of the two steps shows in the result. Bytes are written as hex escapes, so the cases don't
 * depend on the encoding of the source.
 */
#include "util/display_text.h"

#include <gtest/gtest.h>

#include <string>

namespace orvelle::util {
namespace {

// A text and how it is shown.
struct Case {
  const char* name;
  // A std::string, since a text may hold a NUL: the length 4 given with "a\0b\x1f" keeps what
  // follows it.
  std::string text;
  std::string shown;
};

// U+200A, U+2010, U+2029, U+202F, U+2065, U+206A and U+FEFE: the
// characters just outside the ranges of format characters that are escaped.
const std::string FORMAT_NEIGHBOURS =
    "\xE2\x80\x8A\xE2\x80\x90\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA\xEF\xBB\xBE";

TEST(EscapeForDisplay, WritesEveryControlCharacterAsAnEscape) {
  // Some literals are split after a hex escape, because the escape takes in every hex digit that
  // follows: "\x9B31m" in one piece would be read as the number 9B31.
  const Case cases[] = {
      {"plain text", "CHAIR-1 img/a b.jpg", "CHAIR-1 img/a b.jpg"},
      {"backslash stays", R"(C:\img\x1b.jpg)", R"(C:\img\x1b.jpg)"},
      {"letters outside ASCII stay", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
       "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"escape sequence", "A\x1b[2J\x1b]0;title\x07", "A\\x1b[2J\\x1b]0;title\\x07"},
      {"line breaks and tab", "a\rb\nc\td", "a\\rb\\nc\\td"},
      {"NUL, unit separator and DEL", std::string("a\0b\x1f", 4) + "\x7f", "a\\x00b\\x1f\\x7f"},
      {"C1 as characters",
       "\xC2\x80x\xC2\x9B"
       "31m\xC2\x85",
       "\\u0080x\\u009b31m\\u0085"},
      {"last C1 character", "a\xC2\x9F", "a\\u009f"},
      {"first character past C1 stays", "\xC2\xA0\xC2\xBF", "\xC2\xA0\xC2\xBF"},
      // Invisible characters that reorder or hide text, at both ends of each
      // of their ranges; their neighbours stay.
      {"right-to-left override",
       "CHAIR-\xE2\x80\xAE"
       "1-RIAHC",
       "CHAIR-\\u202e1-RIAHC"},
      {"embeddings and overrides", "\xE2\x80\xAA\xE2\x80\xAC", "\\u202a\\u202c"},
      {"isolates", "\xE2\x81\xA6x\xE2\x81\xA9", "\\u2066x\\u2069"},
      {"zero-width characters and marks",
       "A\xE2\x80\x8B"
       "B\xE2\x80\x8D"
       "C\xE2\x80\x8E"
       "D\xE2\x80\x8F",
       "A\\u200bB\\u200dC\\u200eD\\u200f"},
      {"zero-width no-break space",
       "\xEF\xBB\xBF"
       "A-1",
       "\\ufeffA-1"},
      {"neighbours of the format characters stay", FORMAT_NEIGHBOURS, FORMAT_NEIGHBOURS},
      {"raw bytes that are not UTF-8",
       "\x9b"
       "31m\xff\xC3",
       "\\x9b31m\\xff\\xc3"},
      {"lead byte before a control", "\xC3\x1b", "\\xc3\\x1b"},
      {"overlong form of ESC", "\xC0\x9B", "\\xc0\\x9b"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string shown = escape_for_display(c.text);
    EXPECT_EQ(shown, c.shown);
    // Holds because the backslash is left alone: the "\x1b" written for ESC is four printable
    // characters, which a second pass copies.
    EXPECT_EQ(escape_for_display(shown), shown);
  }
}

TEST(ShortenForDisplay, KeepsTheFirstCharactersAndTellsTheSize) {
  const std::string e_acute = "\xC3\xA9";
  std::string accents;
  // 201 characters of two bytes make 402 bytes. The first 400 bytes are over the limit of 200 as
  // bytes but not as characters, so they must come back whole.
  for (int i = 0; i < 201; ++i) accents += e_acute;
  const Case cases[] = {
      {"short", "CHAIR-1", "CHAIR-1"},
      {"exactly the limit", std::string(200, 'a'), std::string(200, 'a')},
      {"one past the limit", std::string(201, 'a'),
       std::string(200, 'a') + "\xE2\x80\xA6(201 bytes)"},
      {"100 KB", std::string(100'000, 'x'), std::string(200, 'x') + "\xE2\x80\xA6(100000 bytes)"},
      {"200 two-byte characters are not too long", accents.substr(0, 400), accents.substr(0, 400)},
      {"characters are not cut in two", accents,
       accents.substr(0, 400) + "\xE2\x80\xA6(402 bytes)"},
      {"bytes that are not UTF-8 count one each", std::string(201, '\x80'),
       std::string(200, '\x80') + "\xE2\x80\xA6(201 bytes)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(shorten_for_display(c.text), c.shown);
  }
  EXPECT_EQ(shorten_for_display("abcdef", 3), "abc\xE2\x80\xA6(6 bytes)");
}

TEST(DisplayValue, ShortensTheRawTextThenEscapesIt) {
  // 200 escapes are shown for the first 200 characters, not 50.
  EXPECT_EQ(display_value(std::string(300, '\x1b')), [] {
    std::string shown;
    // Shortening first keeps 200 ESC bytes and gives the raw size, 300. Escaping first would make
    // 1200 bytes and report that number instead.
    for (int i = 0; i < 200; ++i) shown += "\\x1b";
    return shown;
  }() + "\xE2\x80\xA6(300 bytes)");
  EXPECT_EQ(display_value("B-2\r\n"), "B-2\\r\\n");
}

}  // namespace
}  // namespace orvelle::util
