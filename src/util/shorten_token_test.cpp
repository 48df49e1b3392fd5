#include "util/shorten_token.h"

#include <gtest/gtest.h>

namespace orvelle::util {
namespace {

TEST(ShortenToken, ShowsAtMostTenCharactersAndAThird) {
  const std::string letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNO";
  for (std::size_t length = 0; length <= 40; ++length) {
    SCOPED_TRACE(length);
    const std::size_t shown = length >= 30 ? 10 : length / 3;
    EXPECT_EQ(shorten_token(letters.substr(0, length)), letters.substr(0, shown) + "...");
  }
}

TEST(ShortenToken, CountsCharactersNotBytes) {
  const std::string e_acute = "\xc3\xa9";
  const std::string smiley = "\xf0\x9f\x98\x80";
  std::string nine_e;
  for (int i = 0; i < 9; ++i) nine_e += e_acute;
  EXPECT_EQ(shorten_token(nine_e + smiley + std::string(20, 'z')), nine_e + smiley + "...");
  // Six characters of twelve bytes show two characters, not four bytes.
  EXPECT_EQ(shorten_token(e_acute + smiley + "abcd"), e_acute + smiley + "...");
  // Bytes that are not UTF-8 count one each, so they cannot carry the rest
  // of the token into sight.
  EXPECT_EQ(shorten_token(std::string(30, '\x80') + "SECRET"), std::string(10, '\x80') + "...");
  EXPECT_EQ(shorten_token("\xc3"
                          "abcdefghijklmnopqrstuvwxyzABCD"),
            "\xc3"
            "abcdefghi...");
}

}  // namespace
}  // namespace orvelle::util
