#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "util/zeroed_pages.h"

// The SKU values seen so far in one pass over the input, kept without their
// bytes: an open-addressing table of one 64-bit word per SKU, its hash's top
// bits and the number of the row that had it first. Where the hash bits of a
// row before agree, that row's SKU is read again and compared byte for byte,
// so a collision of hashes never makes a duplicate. Ten million SKUs take
// 128 MB, whatever their length.
namespace orvelle::input {

class SkuSet {
 public:
  // The SKU of an earlier row, by the number insert was given with it,
  // read again; its view need only last until the next call.
  using EarlierSku = std::function<std::optional<std::string_view>(std::size_t row)>;
  using Hash = std::uint64_t (*)(std::string_view);
  static std::uint64_t default_hash(std::string_view sku);

  // hash is for the tests, which make every SKU collide.
  explicit SkuSet(EarlierSku earlier_sku, Hash hash = default_hash);
  ~SkuSet();
  SkuSet(const SkuSet&) = delete;
  SkuSet& operator=(const SkuSet&) = delete;

  // A SKU (or its absence) with its hash, computed once for the two steps
  // below.
  struct Key {
    std::optional<std::string_view> sku;
    std::uint64_t hash = 0;
  };
  Key key_of(std::optional<std::string_view> sku) const;

  // Starts loading the table slot where insert(key) will look first, so
  // that the memory access can overlap other work done before the insert.
  void prefetch(const Key& key) const;
  // Adds the SKU of row `row` (numbered from 1, each row at most once);
  // an absent SKU is one value of its own, unequal to the empty text.
  // Returns false when an earlier row had it, and marks that row as the
  // first of a repeated SKU. Throws std::length_error past 2^32 - 2 rows
  // or 2^31 SKUs, and whatever earlier_sku throws.
  bool insert(const Key& key, std::size_t row);
  // Whether row `row` was added as the first with its SKU, and a later row
  // repeated it. Reads nothing again.
  bool first_of_repeated(const Key& key, std::size_t row) const;
  // Whether any SKU was repeated.
  bool any_repeated() const { return any_repeated_; }
  std::size_t size() const { return size_; }

 private:
  // The table's accesses are random: it is kept on huge pages once it spans
  // them, since with small pages nearly every access misses the TLB.
  static util::ZeroedPages allocate_slots(std::size_t count) {
    return util::ZeroedPages(count * sizeof(std::uint64_t));
  }
  std::uint64_t* slots() const { return static_cast<std::uint64_t*>(slots_.data()); }
  std::size_t home_slot(std::uint32_t hash_bits) const;
  void grow();
  std::size_t slot_count() const { return std::size_t{1} << slot_bits_; }

  EarlierSku earlier_sku_;
  Hash hash_;
  // 0 for a free slot; otherwise the top 31 bits of the SKU's hash, a bit
  // that says whether a later row repeated it, and the row's number. A
  // slot's home is given by the top bits of the hash, so the stored bits
  // are enough to move an entry when the table grows, and entries keep
  // their order: growing is one pass in order.
  util::ZeroedPages slots_;
  int slot_bits_;
  std::size_t size_ = 0;
  std::size_t entries_ = 0;
  // The absent SKU's first row, 0 until one; and whether it was repeated.
  std::size_t absent_row_ = 0;
  bool absent_repeated_ = false;
  bool any_repeated_ = false;
};

}  // namespace orvelle::input
