#include "input/sku_set.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace orvelle::input {
namespace {

// The rows of a pass, which the set reads again by number, as validation's
// finder reads them from the input.
struct Rows {
  std::vector<std::optional<std::string>> skus;
  std::size_t reads = 0;

  SkuSet::EarlierSku earlier() {
    return [this](std::size_t row) -> std::optional<std::string_view> {
      ++reads;
      const auto& sku = skus.at(row - 1);
      if (!sku) return std::nullopt;
      return *sku;
    };
  }
  // Adds the row's SKU and returns what the set says of it.
  bool insert(SkuSet& seen, std::optional<std::string> sku) {
    skus.push_back(std::move(sku));
    const auto& kept = skus.back();
    return seen.insert(seen.key_of(kept ? std::optional<std::string_view>(*kept) : std::nullopt),
                       skus.size());
  }
};

std::uint64_t same_hash(std::string_view) { return 0x0123456789abcdefULL; }
// Two values only: SKUs collide by the half.
std::uint64_t parity_hash(std::string_view sku) {
  return sku.size() % 2 == 0 ? 0x8000000000000000ULL : 0x4000000000000000ULL;
}

const SkuSet::Hash HASHES[] = {SkuSet::default_hash, same_hash, parity_hash};

TEST(SkuSet, ComparesExactlyAndKeepsAbsentApartWhateverTheHash) {
  for (const SkuSet::Hash hash : HASHES) {
    Rows rows;
    SkuSet seen(rows.earlier(), hash);
    EXPECT_TRUE(rows.insert(seen, "a"));
    EXPECT_FALSE(rows.insert(seen, "a"));
    EXPECT_TRUE(rows.insert(seen, "A"));
    EXPECT_TRUE(rows.insert(seen, "a "));
    EXPECT_TRUE(rows.insert(seen, ""));
    EXPECT_FALSE(rows.insert(seen, ""));
    EXPECT_TRUE(rows.insert(seen, std::nullopt));
    EXPECT_FALSE(rows.insert(seen, std::nullopt));
    EXPECT_FALSE(rows.insert(seen, "A"));
    EXPECT_EQ(seen.size(), 5U);
  }
}

// The first row of every repeated SKU, and only it, is told apart; the rows
// are not read again for it.
TEST(SkuSet, TellsTheFirstRowOfEveryRepeatedSku) {
  for (const SkuSet::Hash hash : HASHES) {
    Rows rows;
    SkuSet seen(rows.earlier(), hash);
    const std::optional<std::string> skus[] = {"x", "y", std::nullopt, "zz", "y", std::nullopt,
                                               "w", "y"};
    for (const auto& sku : skus) rows.insert(seen, sku);
    EXPECT_TRUE(seen.any_repeated());
    const std::size_t reads = rows.reads;
    std::vector<std::size_t> firsts;
    for (std::size_t row = 1; row <= rows.skus.size(); ++row) {
      const auto& sku = rows.skus[row - 1];
      const auto key = seen.key_of(sku ? std::optional<std::string_view>(*sku) : std::nullopt);
      if (seen.first_of_repeated(key, row)) firsts.push_back(row);
    }
    EXPECT_EQ(firsts, (std::vector<std::size_t>{2, 3}));
    EXPECT_EQ(rows.reads, reads);
  }
  Rows rows;
  SkuSet seen(rows.earlier());
  rows.insert(seen, "a");
  rows.insert(seen, "b");
  EXPECT_FALSE(seen.any_repeated());
}

// Enough SKUs to grow the table many times; every hash collides with
// another one in its top bits, which the set must tell apart by reading.
// And fewer whose homes all lie in the table's last sixteenth, so that their
// runs wrap around its end and its last slots are taken when it grows.
TEST(SkuSet, KeepsEverySkuThroughGrowth) {
  const auto coarse_hash = [](std::string_view sku) -> std::uint64_t {
    return SkuSet::default_hash(sku) & 0xFFFF000000000000ULL;
  };
  const auto last_hash = [](std::string_view sku) -> std::uint64_t {
    return SkuSet::default_hash(sku) | 0xF000000000000000ULL;
  };
  struct Case {
    SkuSet::Hash hash;
    int count;
  };
  for (const Case c : {Case{SkuSet::default_hash, 200000}, Case{+coarse_hash, 200000},
                       Case{+last_hash, 3000}}) {
    Rows rows;
    SkuSet seen(rows.earlier(), c.hash);
    for (int i = 0; i < c.count; ++i) ASSERT_TRUE(rows.insert(seen, "SKU-" + std::to_string(i)));
    for (int i = 0; i < c.count; i += 7) {
      ASSERT_FALSE(rows.insert(seen, "SKU-" + std::to_string(i))) << i;
    }
    EXPECT_TRUE(rows.insert(seen, "SKU-" + std::to_string(c.count)));
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(c.count) + 1);
  }
}

}  // namespace
}  // namespace orvelle::input
