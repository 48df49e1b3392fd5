#include "input/sku_set.h"

#include <gtest/gtest.h>

#include <string>

namespace orvelle::input {
namespace {

TEST(SkuSet, ComparesExactlyAndKeepsAbsentApart) {
  SkuSet seen;
  EXPECT_TRUE(seen.insert("a"));
  EXPECT_FALSE(seen.insert("a"));
  EXPECT_TRUE(seen.insert("A"));
  EXPECT_TRUE(seen.insert("a "));
  EXPECT_TRUE(seen.insert(""));
  EXPECT_FALSE(seen.insert(""));
  EXPECT_TRUE(seen.insert(std::nullopt));
  EXPECT_FALSE(seen.insert(std::nullopt));
  EXPECT_EQ(seen.size(), 5U);
}

TEST(SkuSet, TellsWhatItHoldsWithoutAddingIt) {
  SkuSet seen;
  EXPECT_FALSE(seen.contains(SkuSet::key_of("a")));
  EXPECT_FALSE(seen.contains(SkuSet::key_of(std::nullopt)));
  seen.insert("a");
  seen.insert("");
  EXPECT_TRUE(seen.contains(SkuSet::key_of("a")));
  EXPECT_TRUE(seen.contains(SkuSet::key_of("")));
  EXPECT_FALSE(seen.contains(SkuSet::key_of("a ")));
  EXPECT_FALSE(seen.contains(SkuSet::key_of(std::nullopt)));
  seen.insert(std::nullopt);
  EXPECT_TRUE(seen.contains(SkuSet::key_of(std::nullopt)));
  EXPECT_EQ(seen.size(), 3U);
}

// Enough SKUs to grow the table many times and fill several chunks,
// including SKUs too large to share a chunk's remainder.
TEST(SkuSet, KeepsEverySkuThroughGrowth) {
  SkuSet seen;
  const std::string large(1024 * 1024, 'x');
  for (int i = 0; i < 200000; ++i) {
    ASSERT_TRUE(seen.insert("SKU-" + std::to_string(i))) << i;
    if (i % 40000 == 0) {
      ASSERT_TRUE(seen.insert(large + std::to_string(i))) << i;
    }
  }
  for (int i = 0; i < 200000; ++i) {
    ASSERT_FALSE(seen.insert("SKU-" + std::to_string(i))) << i;
    if (i % 40000 == 0) {
      ASSERT_FALSE(seen.insert(large + std::to_string(i))) << i;
    }
  }
  EXPECT_TRUE(seen.insert("SKU-200000"));
  EXPECT_EQ(seen.size(), 200000U + 5U + 1U);
}

}  // namespace
}  // namespace orvelle::input
