/*
 * Keeps a set of distinct SKUs by hashing each one, probing a table of 64-bit words and appending
 * the bytes of new ones to large chunks. insert drives it: contains finds the SKU or leaves the
 * free slot for it, store appends the bytes and returns their offset, and grow doubles the table.
 * Entries are never removed, so a probe may stop at the first free slot.
 */
#include "sync/sku_set.h"

#include <cstring>
#include <functional>
#include <stdexcept>

namespace orvelle::sync {
namespace {

constexpr int CHUNK_BITS = 22;
constexpr std::size_t CHUNK_SIZE = std::size_t{1} << CHUNK_BITS;
constexpr int OFFSET_BITS = 40;
constexpr std::uint64_t OFFSET_MASK = (std::uint64_t{1} << OFFSET_BITS) - 1;
constexpr std::size_t LENGTH_SIZE = sizeof(std::uint32_t);
constexpr std::size_t INITIAL_SLOTS = 1024;

static_assert(SkuSet::MAX_SKU_SIZE + LENGTH_SIZE <= CHUNK_SIZE);

std::uint64_t hash_of(std::string_view sku) { return std::hash<std::string_view>{}(sku); }
std::uint64_t tag_of(std::uint64_t hash) { return hash >> OFFSET_BITS; }

}  // namespace

// Starting with a chunk counted as full makes the first store allocate one. The slot count must
// stay a power of two, since it is used as a mask.
SkuSet::SkuSet() : chunk_used_(CHUNK_SIZE), slots_(INITIAL_SLOTS, 0) {}

SkuSet::~SkuSet() = default;

bool SkuSet::insert(std::optional<std::string_view> sku) {
  if (!sku) {
    if (has_absent_) return false;
    has_absent_ = true;
    ++size_;
    return true;
  }
  if (sku->size() > MAX_SKU_SIZE) throw std::length_error("SKU too long to keep");
  const std::uint64_t hash = hash_of(*sku);
  std::size_t slot = 0;
  if (contains(*sku, hash, slot)) return false;
  // The plus 1 keeps offset 0 with a zero tag from looking like a free slot.
  slots_[slot] = (tag_of(hash) << OFFSET_BITS) | (store(*sku) + 1);
  ++size_;
  // Linear probing stays short while at most half of the slots are used.
  if (2 * size_ > slots_.size()) grow();
  return true;
}

bool SkuSet::contains(std::string_view sku, std::uint64_t hash, std::size_t& slot) const {
  const std::size_t mask = slots_.size() - 1;
  const std::uint64_t tag = tag_of(hash);
  for (slot = hash & mask;; slot = (slot + 1) & mask) {
    const std::uint64_t entry = slots_[slot];
    if (entry == 0) return false;
    // A differing tag rules an entry out without touching its chunk; equal tags still need the
    // bytes compared.
    if ((entry >> OFFSET_BITS) == tag && stored((entry & OFFSET_MASK) - 1) == sku) return true;
  }
}

std::uint64_t SkuSet::store(std::string_view sku) {
  const std::size_t needed = LENGTH_SIZE + sku.size();
  if (chunk_used_ + needed > CHUNK_SIZE) {
    // Not value-initialised: pages that are never written take no memory.
    chunks_.push_back(std::make_unique_for_overwrite<char[]>(CHUNK_SIZE));
    chunk_used_ = 0;
  }
  char* at = chunks_.back().get() + chunk_used_;
  const auto length = static_cast<std::uint32_t>(sku.size());
  std::memcpy(at, &length, LENGTH_SIZE);
  std::memcpy(at + LENGTH_SIZE, sku.data(), sku.size());
  // Chunk 1 at byte 100 gives 4194304 + 100 = 4194404, which stored splits again by shift and
  // mask.
  const std::uint64_t offset = ((chunks_.size() - 1) << CHUNK_BITS) | chunk_used_;
  chunk_used_ += needed;
  return offset;
}

std::string_view SkuSet::stored(std::uint64_t offset) const {
  const char* at = chunks_[offset >> CHUNK_BITS].get() + (offset & (CHUNK_SIZE - 1));
  std::uint32_t length = 0;
  std::memcpy(&length, at, LENGTH_SIZE);
  return {at + LENGTH_SIZE, length};
}

void SkuSet::grow() {
  std::vector<std::uint64_t> old(2 * slots_.size(), 0);
  old.swap(slots_);
  const std::size_t mask = slots_.size() - 1;
  for (const std::uint64_t entry : old) {
    if (entry == 0) continue;
    // The entry holds only the hash's top 24 bits, so the low bits that pick the slot come from
    // hashing the stored bytes again.
    std::size_t slot = hash_of(stored((entry & OFFSET_MASK) - 1)) & mask;
    while (slots_[slot] != 0) slot = (slot + 1) & mask;
    slots_[slot] = entry;
  }
}

}  // namespace orvelle::sync
