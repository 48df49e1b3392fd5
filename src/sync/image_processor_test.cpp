/*
 * Expects shorten_token to count characters, not bytes, and to add the dots even when nothing was
 * cut.
 */
#include "sync/image_processor.h"

#include <gtest/gtest.h>

namespace orvelle::sync {
namespace {

TEST(ShortenToken, KeepsTenCharacters) {
  EXPECT_EQ(shorten_token("abcdefghijklmnop"), "abcdefghij...");
  EXPECT_EQ(shorten_token("abc"), "abc...");
  EXPECT_EQ(shorten_token(""), "...");
  // Nine two-byte characters and one of four: ten bytes would end after the fifth.
  EXPECT_EQ(shorten_token("\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"
                          "\xf0\x9f\x98\x80zz"),
            "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"
            "\xf0\x9f\x98\x80...");
}

}  // namespace
}  // namespace orvelle::sync
