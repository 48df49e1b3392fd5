/*
 * Tests the lookup of PostedSkus under growth and near matches, and the rule of LogData that a SKU
 * is added once. PostedSkus itself accepts repeats, so that last check belongs to add_posted.
 */
#include "progress/posted_skus.h"

#include <gtest/gtest.h>

#include <string>

#include "progress/log_data.h"

namespace orvelle::progress {
namespace {

std::string sku_number(int i) { return "SKU-" + std::to_string(i) + "-0000000000"; }

// 50000 distinct texts double the table from 16 slots up to 131072, so entries are moved many
// times. The second half of the numbers was never added and must be missing.
TEST(PostedSkus, FindsEveryTextAcrossGrowth) {
  PostedSkus posted;
  constexpr int kCount = 50000;
  for (int i = 0; i < kCount; ++i) posted.add_text(sku_number(i));
  ASSERT_EQ(posted.size(), static_cast<std::size_t>(kCount));
  for (int i = 0; i < kCount; ++i) ASSERT_TRUE(posted.contains(sku_number(i))) << i;
  for (int i = kCount; i < 2 * kCount; ++i) ASSERT_FALSE(posted.contains(sku_number(i))) << i;
  EXPECT_EQ(posted.element(123), sku_number(123));
}

TEST(PostedSkus, ComparesTextsExactly) {
  PostedSkus posted;
  posted.add_text("abc");
  // The length is given so that the text keeps its NUL and the character after it.
  posted.add_text(std::string("ab\0c", 4));
  posted.add_written("42");
  EXPECT_TRUE(posted.contains("abc"));
  EXPECT_TRUE(posted.contains(std::string("ab\0c", 4)));
  // "42" is present only as a written number, which a lookup must not match.
  for (std::string_view other : {"ab", "abcd", "ABC", "abc ", "42", ""}) {
    EXPECT_FALSE(posted.contains(other)) << other;
  }
  EXPECT_TRUE(posted.is_text(1));
  EXPECT_FALSE(posted.is_text(2));
  EXPECT_EQ(posted.element(2), "42");
}

TEST(LogData, AddsEachSkuOnce) {
  LogData log;
  EXPECT_TRUE(log.add_posted("a"));
  EXPECT_TRUE(log.add_posted("b"));
  // The repeat is reported by the return value and leaves the count at 2.
  EXPECT_FALSE(log.add_posted("a"));
  EXPECT_EQ(log.posted_count(), 2U);
  EXPECT_TRUE(log.is_posted("b"));
}

}  // namespace
}  // namespace orvelle::progress
