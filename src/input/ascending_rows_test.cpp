#include "input/ascending_rows.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <random>
#include <stdexcept>
#include <vector>

namespace orvelle::input {
namespace {

// Patterns whose numbers fall at a word's first and last bit, across blocks,
// with long gaps and without any: each asked for in order (the cursor), in
// reverse and at random (the full search), and both mixed.
TEST(AscendingRows, GivesTheIthNumberOfEveryPattern) {
  std::vector<std::vector<std::size_t>> patterns;
  std::vector<std::size_t> every, sparse, edges, random;
  for (std::size_t n = 1; n <= 5000; ++n) every.push_back(n);
  for (std::size_t n = 7; n <= 2'000'000; n += 99'991) sparse.push_back(n);
  for (std::size_t word = 0; word < 40; ++word) {
    edges.push_back(word * 64);
    edges.push_back(word * 64 + 63);
  }
  std::mt19937_64 generator(42);
  for (std::size_t n = 1; random.size() < 3000; ++n) {
    if (generator() % 3 == 0) random.push_back(n);
  }
  patterns = {every, sparse, edges, random, {1}, {0}};
  for (const std::vector<std::size_t>& pattern : patterns) {
    AscendingRows rows;
    for (const std::size_t number : pattern) rows.add(number);
    ASSERT_EQ(rows.size(), pattern.size());
    for (std::size_t i = 0; i < pattern.size(); ++i) ASSERT_EQ(rows[i], pattern[i]) << i;
    for (std::size_t i = pattern.size(); i-- > 0;) ASSERT_EQ(rows[i], pattern[i]) << i;
    for (int k = 0; k < 2000; ++k) {
      const std::size_t i = generator() % pattern.size();
      ASSERT_EQ(rows[i], pattern[i]) << i;
      if (i + 1 < pattern.size()) {
        ASSERT_EQ(rows[i + 1], pattern[i + 1]) << i + 1;
      }
    }
  }
}

TEST(AscendingRows, RefusesANumberOutOfOrder) {
  AscendingRows rows;
  rows.add(5);
  EXPECT_THROW(rows.add(5), std::logic_error);
  EXPECT_THROW(rows.add(4), std::logic_error);
  rows.add(6);
  EXPECT_EQ(rows[1], 6U);
}

}  // namespace
}  // namespace orvelle::input
