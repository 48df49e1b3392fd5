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
namespace orvelle::input {

class SkuSet {
 public:
  // The longest SKU that can be added.
  static constexpr std::size_t MAX_SKU_SIZE = 2 * 1024 * 1024;

  SkuSet();
  ~SkuSet();
  SkuSet(const SkuSet&) = delete;
  SkuSet& operator=(const SkuSet&) = delete;

  // A SKU (or its absence) with its hash, computed once for the two steps
  // below.
  struct Key {
    std::optional<std::string_view> sku;
    std::uint64_t hash = 0;
  };
  static Key key_of(std::optional<std::string_view> sku);

  // Starts loading the table slot where insert(key) will look first, so
  // that the memory access can overlap other work done before the insert.
  void prefetch(const Key& key) const;
  // Adds a SKU, compared byte for byte; an absent SKU is one value of its
  // own, unequal to the empty text. Returns false when it was there
  // already. Throws std::length_error for a SKU over MAX_SKU_SIZE, or when
  // the SKUs kept pass 16 GiB or 2^31 in number. The SKU's bytes are copied.
  bool insert(const Key& key);
  bool insert(std::optional<std::string_view> sku) { return insert(key_of(sku)); }
  // Whether the SKU (or its absence) was added.
  bool contains(const Key& key) const;
  std::size_t size() const { return size_; }

 private:
  struct FreeSlots {
    void operator()(std::uint64_t* slots) const;
  };
  using SlotTable = std::unique_ptr<std::uint64_t[], FreeSlots>;

  static SlotTable allocate_slots(std::size_t count);
  bool contains(std::string_view sku, std::uint64_t hash, std::size_t& slot) const;
  std::size_t home_slot(std::uint32_t hash_bits) const;
  std::uint32_t store(std::string_view sku);
  std::string_view stored(std::uint32_t unit) const;
  void grow();
  std::size_t slot_count() const { return std::size_t{1} << slot_bits_; }

  // Each stored SKU is its length (4 bytes) and its bytes, padded to a
  // multiple of 4 bytes and never split between chunks, so that its offset
  // in 4-byte units finds it directly.
  std::vector<std::unique_ptr<char[]>> chunks_;
  std::size_t chunk_used_;
  // 0 for a free slot; otherwise the top 32 bits of the SKU's hash, then its
  // offset in units plus 1. A slot's home is given by the top bits of the
  // hash, so the stored bits are enough to move an entry when the table
  // grows, and entries keep their order: growing is one pass in order.
  SlotTable slots_;
  int slot_bits_;
  std::size_t size_ = 0;
  bool has_absent_ = false;
};

}  // namespace orvelle::input
