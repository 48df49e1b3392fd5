#include "util/shorten_token.h"

#include <gtest/gtest.h>

namespace orvelle::util {
namespace {

TEST(ShortenToken, KeepsTenCharacters) {
  EXPECT_EQ(shorten_token("abcdefghijklmnop"), "abcdefghij...");
  EXPECT_EQ(shorten_token("abc"), "abc...");
  EXPECT_EQ(shorten_token(""), "...");
  EXPECT_EQ(shorten_token("\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"
                          "\xf0\x9f\x98\x80zz"),
            "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"
            "\xf0\x9f\x98\x80...");
  // Bytes that are not UTF-8 count one each, so they cannot carry the rest
  // of the token into sight.
  EXPECT_EQ(shorten_token(std::string(16, '\x80') + "SECRET"), std::string(10, '\x80') + "...");
  EXPECT_EQ(shorten_token("\xc3"
                          "abcdefghijkl"),
            "\xc3"
            "abcdefghi...");
}

}  // namespace
}  // namespace orvelle::util
