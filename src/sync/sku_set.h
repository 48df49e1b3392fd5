#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

// The SKU values seen so far in one pass over the input, kept compactly:
// the bytes of all SKUs in a few large chunks, and an open-addressing table
// of one 64-bit word per slot. A million SKUs of 20 bytes take about 40 MB.
namespace orvelle::sync {

class SkuSet {
 public:
  // The longest SKU that can be added.
  static constexpr std::size_t MAX_SKU_SIZE = 2 * 1024 * 1024;

  SkuSet();
  ~SkuSet();
  SkuSet(const SkuSet&) = delete;
  SkuSet& operator=(const SkuSet&) = delete;

  // Adds a SKU, compared byte for byte; an absent SKU is one value of its
  // own, unequal to the empty text. Returns false when it was there
  // already. Throws std::length_error for a SKU over MAX_SKU_SIZE.
  bool insert(std::optional<std::string_view> sku);
  std::size_t size() const { return size_; }

 private:
  bool contains(std::string_view sku, std::uint64_t hash, std::size_t& slot) const;
  std::uint64_t store(std::string_view sku);
  std::string_view stored(std::uint64_t offset) const;
  void grow();

  // Each stored SKU is its length (4 bytes) and its bytes, never split
  // between chunks, so that an offset finds it directly.
  std::vector<std::unique_ptr<char[]>> chunks_;
  std::size_t chunk_used_;
  // 0 for a free slot; otherwise the stored SKU's offset plus 1 in the low
  // 40 bits and the top 24 bits of its hash above them.
  std::vector<std::uint64_t> slots_;
  std::size_t size_ = 0;
  bool has_absent_ = false;
};

}  // namespace orvelle::sync
