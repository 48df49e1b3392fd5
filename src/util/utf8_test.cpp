#include "util/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace orvelle::util {
namespace {

constexpr std::size_t VALID = std::string::npos;
constexpr std::size_t CUT_OFF = VALID - 1;

struct Utf8Case {
  const char* name;
  std::string bytes;
  // Index where the first bad sequence starts, VALID, or CUT_OFF for a
  // stream that ends inside a character.
  std::size_t bad_at;
};

const Utf8Case CASES[] = {
    {"ascii", "sku,image", VALID},
    {"two, three and four bytes", "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", VALID},
    {"byte-order mark and the last code point", "\xEF\xBB\xBF\xF4\x8F\xBF\xBF", VALID},
    {"long ascii run then a character", "0123456789abcdef\xC3\xA9", VALID},
    {"bad byte after a long ascii run", "0123456789abcdef\xFF", 16},
    {"lone continuation byte", "ab\x80", 2},
    {"lead byte followed by ascii", "a\xC3z", 1},
    {"lead byte followed by a line break", "a\xC3\n", 1},
    {"overlong two bytes", "\xC0\xAF", 0},
    {"overlong three bytes", "x\xE0\x80\xAF", 1},
    {"surrogate", "\xED\xA0\x80", 0},
    {"beyond the last code point", "\xF4\x90\x80\x80", 0},
    {"lead byte F5", "\xF5\x80\x80\x80", 0},
    {"character cut off at the end", "ok\xE2\x82", CUT_OFF},
};

TEST(Utf8Validator, FindsTheFirstBadSequence) {
  for (const Utf8Case& c : CASES) {
    SCOPED_TRACE(c.name);
    Utf8Validator utf8;
    const std::size_t good = utf8.check(c.bytes);
    if (c.bad_at == VALID || c.bad_at == CUT_OFF) {
      EXPECT_EQ(good, c.bytes.size());
      EXPECT_EQ(utf8.complete(), c.bad_at == VALID);
    } else {
      EXPECT_EQ(good, c.bad_at);
    }
  }
}

// A character split between two chunks is judged as a whole; a bad
// sequence that began in the first chunk is reported at the start of the
// second.
TEST(Utf8Validator, JudgesTheSameAtEverySplit) {
  for (const Utf8Case& c : CASES) {
    for (std::size_t split = 0; split <= c.bytes.size(); ++split) {
      SCOPED_TRACE(std::string(c.name) + ", split at " + std::to_string(split));
      Utf8Validator utf8;
      const std::string_view bytes = c.bytes;
      const std::string_view first = bytes.substr(0, split);
      const std::string_view second = bytes.substr(split);
      std::size_t bad_at = VALID;
      if (const std::size_t good = utf8.check(first); good < first.size()) {
        bad_at = good;
      } else if (const std::size_t more = utf8.check(second); more < second.size()) {
        bad_at = split + more;
      } else if (!utf8.complete()) {
        bad_at = CUT_OFF;
      }
      if (c.bad_at == VALID || c.bad_at == CUT_OFF || c.bad_at >= split) {
        EXPECT_EQ(bad_at, c.bad_at);
      } else {
        // Begun in the first chunk: found there, or at the second's start.
        EXPECT_TRUE(bad_at == c.bad_at || bad_at == split) << bad_at;
      }
    }
  }
}

// The decoder reads lead bytes as the validator does: a text decodes
// without a replacement exactly when the validator finds it whole.
TEST(DecodeUtf8, AgreesWithTheValidator) {
  for (const Utf8Case& c : CASES) {
    SCOPED_TRACE(c.name);
    std::size_t at = 0;
    std::size_t first_bad = VALID;
    while (at < c.bytes.size()) {
      const DecodedCharacter decoded = decode_utf8(c.bytes, at);
      if (decoded.code == REPLACEMENT_CHARACTER && first_bad == VALID) first_bad = at;
      at += decoded.length;
    }
    EXPECT_EQ(at, c.bytes.size());
    if (c.bad_at == CUT_OFF) {
      EXPECT_NE(first_bad, VALID);
    } else {
      EXPECT_EQ(first_bad, c.bad_at);
    }
  }
}

TEST(DecodeUtf8, GivesTheCodePointAndItsLength) {
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF";
  const std::pair<char32_t, std::size_t> expected[] = {
      {U'a', 1}, {U'\u00E9', 2}, {U'\u20AC', 3}, {U'\U0001F600', 4}, {U'\U0010FFFF', 4}};
  std::size_t at = 0;
  for (const auto& [code, length] : expected) {
    const DecodedCharacter decoded = decode_utf8(text, at);
    EXPECT_EQ(decoded.code, code);
    EXPECT_EQ(decoded.length, length);
    at += decoded.length;
  }
}

}  // namespace
}  // namespace orvelle::util
