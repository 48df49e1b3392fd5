#include "progress/posted_skus.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "progress/log_data.h"

namespace orvelle::progress {
namespace {

std::string sku_number(int i) { return "SKU-" + std::to_string(i) + "-0000000000"; }

std::uint64_t same_hash(std::string_view) { return 0x5555'5555'5555'5555; }

// Also once the offsets outgrow 32-bit slots, which the small limit makes
// happen after a few hundred bytes, and with every text's hash the same, so
// that only the bytes tell them apart.
struct Growth {
  std::string name;
  std::uint64_t narrow_limit;
  PostedSkus::Hash hash;
  int count;
};

class PostedSkusGrowth : public testing::TestWithParam<Growth> {};

INSTANTIATE_TEST_SUITE_P(NarrowWideAndColliding, PostedSkusGrowth,
                         testing::Values(Growth{"Narrow", PostedSkus::kNarrowLimit,
                                                PostedSkus::default_hash, 50000},
                                         Growth{"Wide", 300, PostedSkus::default_hash, 50000},
                                         Growth{"NarrowColliding", PostedSkus::kNarrowLimit,
                                                same_hash, 500},
                                         Growth{"WideColliding", 300, same_hash, 500}),
                         [](const testing::TestParamInfo<Growth>& growth) { return growth.param.name; });

TEST_P(PostedSkusGrowth, FindsEveryTextAcrossGrowth) {
  PostedSkus posted(GetParam().narrow_limit, GetParam().hash);
  const int kCount = GetParam().count;
  for (int i = 0; i < kCount; ++i) posted.add_text(sku_number(i));
  ASSERT_EQ(posted.size(), static_cast<std::size_t>(kCount));
  for (int i = 0; i < kCount; ++i) ASSERT_TRUE(posted.contains(sku_number(i))) << i;
  for (int i = kCount; i < 2 * kCount; ++i) ASSERT_FALSE(posted.contains(sku_number(i))) << i;
  int i = 0;
  posted.for_each([&i](PostedSkus::Element element) {
    ASSERT_EQ(element.bytes, sku_number(i++));
    ASSERT_TRUE(element.text);
  });
  EXPECT_EQ(i, kCount);
}

TEST(PostedSkus, ComparesTextsExactly) {
  PostedSkus posted;
  posted.add_text("abc");
  posted.add_text(std::string("ab\0c", 4));
  posted.add_written("42");
  EXPECT_TRUE(posted.contains("abc"));
  EXPECT_TRUE(posted.contains(std::string("ab\0c", 4)));
  for (std::string_view other : {"ab", "abcd", "ABC", "abc ", "42", ""}) {
    EXPECT_FALSE(posted.contains(other)) << other;
  }
  EXPECT_FALSE(posted.last().text);
  EXPECT_EQ(posted.last().bytes, "42");
}

// Elements of every length the heads must tell apart, a text listed twice
// (kept twice, as a log read from disk keeps it), and written values, read
// back in order; a reserve made ahead changes nothing of what is held.
TEST(PostedSkus, KeepsEveryElementInOrder) {
  std::vector<std::string> texts;
  for (std::size_t length : {0, 1, 63, 64, 127, 128, 8191, 8192, 16384, 70000}) {
    texts.push_back(std::string(length, 'a') + std::to_string(length));
  }
  texts.push_back(texts[3]);
  for (bool reserved : {false, true}) {
    PostedSkus posted;
    if (reserved) posted.reserve(3, 10);
    for (std::size_t i = 0; i < texts.size(); ++i) {
      posted.add_text(texts[i]);
      if (i % 3 == 0) posted.add_written("[" + std::to_string(i) + "]");
    }
    std::vector<std::pair<std::string, bool>> got;
    posted.for_each([&got](PostedSkus::Element element) {
      got.emplace_back(std::string(element.bytes), element.text);
    });
    std::vector<std::pair<std::string, bool>> expected;
    for (std::size_t i = 0; i < texts.size(); ++i) {
      expected.emplace_back(texts[i], true);
      if (i % 3 == 0) expected.emplace_back("[" + std::to_string(i) + "]", false);
    }
    EXPECT_EQ(got, expected);
    EXPECT_EQ(posted.size(), expected.size());
    for (const std::string& text : texts) EXPECT_TRUE(posted.contains(text));
    EXPECT_FALSE(posted.contains("[0]"));
    EXPECT_FALSE(posted.add_text_once(texts[5]));
    EXPECT_TRUE(posted.add_text_once("new"));
    EXPECT_EQ(posted.last().bytes, "new");
  }
}

// Texts at every offset of the buffer, each a byte after the one before,
// empty written values between them: also those whose offset needs one bit
// more than the index gave offsets when it was made.
TEST(PostedSkus, FindsTextsAtEveryOffset) {
  PostedSkus posted;
  std::vector<std::string> texts;
  for (int i = 0; i < 3000; ++i) {
    for (int k = 0; k < i % 5; ++k) posted.add_written("");
    texts.push_back(std::to_string(i));
    EXPECT_TRUE(posted.add_text_once(texts.back())) << i;
  }
  for (const std::string& text : texts) EXPECT_TRUE(posted.contains(text)) << text;
}

// A copy has an index of its own, and a set moved from is empty.
TEST(PostedSkus, CopiesAndMovesKeepTheirOwnIndex) {
  PostedSkus posted;
  for (int i = 0; i < 100; ++i) posted.add_text(sku_number(i));
  PostedSkus copy = posted;
  EXPECT_TRUE(copy.add_text_once("only in the copy"));
  EXPECT_FALSE(posted.contains("only in the copy"));
  EXPECT_TRUE(copy.contains(sku_number(99)));
  PostedSkus moved = std::move(posted);
  EXPECT_TRUE(moved.contains(sku_number(0)));
  EXPECT_EQ(moved.size(), 100U);
  // NOLINTNEXTLINE(bugprone-use-after-move): what a set moved from holds
  EXPECT_TRUE(posted.empty());
  EXPECT_FALSE(posted.contains(sku_number(0)));
  posted = copy;
  EXPECT_TRUE(posted.contains("only in the copy"));
  EXPECT_EQ(posted, copy);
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
