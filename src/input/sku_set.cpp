#include "input/sku_set.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <stdexcept>
#include <utility>

namespace orvelle::input {
namespace {

constexpr int CHUNK_BITS = 22;
constexpr std::size_t CHUNK_SIZE = std::size_t{1} << CHUNK_BITS;
constexpr std::size_t UNIT = 4;
constexpr std::uint64_t MAX_UNITS = 0xFFFFFFFEULL;
constexpr std::size_t LENGTH_SIZE = sizeof(std::uint32_t);
constexpr int INITIAL_SLOT_BITS = 10;
constexpr std::size_t HUGE_PAGE_SIZE = std::size_t{2} << 20;

static_assert(SkuSet::MAX_SKU_SIZE + LENGTH_SIZE + UNIT <= CHUNK_SIZE);

std::uint64_t hash_of(std::string_view sku) { return std::hash<std::string_view>{}(sku); }
std::uint32_t top_bits(std::uint64_t hash) { return static_cast<std::uint32_t>(hash >> 32); }
std::uint32_t hash_bits_of(std::uint64_t entry) { return static_cast<std::uint32_t>(entry >> 32); }
std::uint32_t unit_of(std::uint64_t entry) { return static_cast<std::uint32_t>(entry) - 1; }

}  // namespace

void SkuSet::FreeSlots::operator()(std::uint64_t* slots) const { std::free(slots); }

// The table's accesses are random; once it spans huge pages it asks for
// them, since with small pages nearly every access misses the TLB.
SkuSet::SlotTable SkuSet::allocate_slots(std::size_t count) {
  const std::size_t bytes = count * sizeof(std::uint64_t);
  const bool huge = bytes >= HUGE_PAGE_SIZE;
  void* memory = std::aligned_alloc(huge ? HUGE_PAGE_SIZE : alignof(std::uint64_t), bytes);
  if (memory == nullptr) throw std::bad_alloc();
  if (huge) ::madvise(memory, bytes, MADV_HUGEPAGE);
  std::memset(memory, 0, bytes);
  return SlotTable(static_cast<std::uint64_t*>(memory));
}

SkuSet::SkuSet()
    : chunk_used_(CHUNK_SIZE),
      slots_(allocate_slots(std::size_t{1} << INITIAL_SLOT_BITS)),
      slot_bits_(INITIAL_SLOT_BITS) {}

SkuSet::~SkuSet() = default;

SkuSet::Key SkuSet::key_of(std::optional<std::string_view> sku) {
  return {sku, sku ? hash_of(*sku) : 0};
}

void SkuSet::prefetch(const Key& key) const {
  if (key.sku) __builtin_prefetch(&slots_[home_slot(top_bits(key.hash))]);
}

bool SkuSet::insert(const Key& key) {
  if (!key.sku) {
    if (has_absent_) return false;
    has_absent_ = true;
    ++size_;
    return true;
  }
  const std::string_view sku = *key.sku;
  if (sku.size() > MAX_SKU_SIZE) throw std::length_error("SKU too long to keep");
  std::size_t slot = 0;
  if (contains(sku, key.hash, slot)) return false;
  slots_[slot] = (std::uint64_t{top_bits(key.hash)} << 32) | (std::uint64_t{store(sku)} + 1);
  ++size_;
  // Linear probing stays short while at most half of the slots are used.
  if (2 * size_ > slot_count()) grow();
  return true;
}

bool SkuSet::contains(const Key& key) const {
  if (!key.sku) return has_absent_;
  std::size_t slot = 0;
  return contains(*key.sku, key.hash, slot);
}

std::size_t SkuSet::home_slot(std::uint32_t hash_bits) const {
  return hash_bits >> (32 - slot_bits_);
}

bool SkuSet::contains(std::string_view sku, std::uint64_t hash, std::size_t& slot) const {
  const std::size_t mask = slot_count() - 1;
  const std::uint32_t bits = top_bits(hash);
  for (slot = home_slot(bits);; slot = (slot + 1) & mask) {
    const std::uint64_t entry = slots_[slot];
    if (entry == 0) return false;
    if (hash_bits_of(entry) == bits && stored(unit_of(entry)) == sku) return true;
  }
}

std::uint32_t SkuSet::store(std::string_view sku) {
  const std::size_t needed = (LENGTH_SIZE + sku.size() + UNIT - 1) / UNIT * UNIT;
  if (chunk_used_ + needed > CHUNK_SIZE) {
    if ((chunks_.size() + 1) * (CHUNK_SIZE / UNIT) > MAX_UNITS) {
      throw std::length_error("too many SKUs to keep");
    }
    // Not value-initialised: pages that are never written take no memory.
    chunks_.push_back(std::make_unique_for_overwrite<char[]>(CHUNK_SIZE));
    chunk_used_ = 0;
  }
  char* at = chunks_.back().get() + chunk_used_;
  const auto length = static_cast<std::uint32_t>(sku.size());
  std::memcpy(at, &length, LENGTH_SIZE);
  std::memcpy(at + LENGTH_SIZE, sku.data(), sku.size());
  const std::size_t offset = (chunks_.size() - 1) * CHUNK_SIZE + chunk_used_;
  chunk_used_ += needed;
  return static_cast<std::uint32_t>(offset / UNIT);
}

std::string_view SkuSet::stored(std::uint32_t unit) const {
  const std::size_t offset = std::size_t{unit} * UNIT;
  const char* at = chunks_[offset >> CHUNK_BITS].get() + (offset & (CHUNK_SIZE - 1));
  std::uint32_t length = 0;
  std::memcpy(&length, at, LENGTH_SIZE);
  return {at + LENGTH_SIZE, length};
}

void SkuSet::grow() {
  // The stored hash bits index at most 2^32 slots.
  if (slot_bits_ == 32) throw std::length_error("too many SKUs to keep");
  const std::size_t old_count = slot_count();
  SlotTable old = std::exchange(slots_, allocate_slots(2 * old_count));
  ++slot_bits_;
  const std::size_t mask = slot_count() - 1;
  // The old entries come in the order of their homes (but for a run that
  // wrapped around the end), so their new places follow in order too and
  // the new table is written almost sequentially.
  for (std::size_t i = 0; i < old_count; ++i) {
    const std::uint64_t entry = old[i];
    if (entry == 0) continue;
    std::size_t slot = home_slot(hash_bits_of(entry));
    while (slots_[slot] != 0) slot = (slot + 1) & mask;
    slots_[slot] = entry;
  }
}

}  // namespace orvelle::input
