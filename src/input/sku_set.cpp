#include "input/sku_set.h"

#include <stdexcept>
#include <utility>

namespace orvelle::input {
namespace {

constexpr int INITIAL_SLOT_BITS = 10;
// The stored hash bits index at most 2^31 slots.
constexpr int MAX_SLOT_BITS = 31;
constexpr std::uint64_t REPEATED = std::uint64_t{1} << 32;
constexpr std::uint64_t ROW_MASK = 0xFFFFFFFFULL;
constexpr std::size_t MAX_ROW = 0xFFFFFFFEULL;

std::uint32_t stored_bits(std::uint64_t hash) { return static_cast<std::uint32_t>(hash >> 33); }
std::uint32_t stored_bits_of(std::uint64_t entry) {
  return static_cast<std::uint32_t>(entry >> 33);
}
std::size_t row_of(std::uint64_t entry) { return static_cast<std::size_t>(entry & ROW_MASK); }

}  // namespace

std::uint64_t SkuSet::default_hash(std::string_view sku) {
  return std::hash<std::string_view>{}(sku);
}

SkuSet::SkuSet(EarlierSku earlier_sku, Hash hash)
    : earlier_sku_(std::move(earlier_sku)),
      hash_(hash),
      slots_(allocate_slots(std::size_t{1} << INITIAL_SLOT_BITS)),
      slot_bits_(INITIAL_SLOT_BITS) {}

SkuSet::~SkuSet() = default;

SkuSet::Key SkuSet::key_of(std::optional<std::string_view> sku) const {
  return {sku, sku ? hash_(*sku) : 0};
}

void SkuSet::prefetch(const Key& key) const {
  if (key.sku) __builtin_prefetch(&slots()[home_slot(stored_bits(key.hash))]);
}

bool SkuSet::insert(const Key& key, std::size_t row) {
  if (row == 0 || row > MAX_ROW) throw std::length_error("too many rows to check");
  if (!key.sku) {
    if (absent_row_ == 0) {
      absent_row_ = row;
      ++size_;
      return true;
    }
    absent_repeated_ = any_repeated_ = true;
    return false;
  }
  const std::uint32_t bits = stored_bits(key.hash);
  const std::size_t mask = slot_count() - 1;
  std::size_t slot = home_slot(bits);
  for (;; slot = (slot + 1) & mask) {
    const std::uint64_t entry = slots()[slot];
    if (entry == 0) break;
    if (stored_bits_of(entry) != bits) continue;
    // The same hash bits: only the bytes tell a repeat from a collision.
    if (earlier_sku_(row_of(entry)) != key.sku) continue;
    slots()[slot] = entry | REPEATED;
    any_repeated_ = true;
    return false;
  }
  slots()[slot] = (std::uint64_t{bits} << 33) | row;
  ++size_;
  ++entries_;
  // Linear probing stays short while at most three quarters of the slots
  // are used; any fewer would double the table at ten million rows.
  if (4 * entries_ > 3 * slot_count()) grow();
  return true;
}

bool SkuSet::first_of_repeated(const Key& key, std::size_t row) const {
  if (!key.sku) return absent_repeated_ && row == absent_row_;
  const std::uint32_t bits = stored_bits(key.hash);
  const std::size_t mask = slot_count() - 1;
  for (std::size_t slot = home_slot(bits);; slot = (slot + 1) & mask) {
    const std::uint64_t entry = slots()[slot];
    if (entry == 0) return false;
    // A row has one entry at most, so its number tells which one is its.
    if (row_of(entry) == row) return (entry & REPEATED) != 0;
  }
}

std::size_t SkuSet::home_slot(std::uint32_t hash_bits) const {
  return hash_bits >> (MAX_SLOT_BITS - slot_bits_);
}

void SkuSet::grow() {
  if (slot_bits_ == MAX_SLOT_BITS) throw std::length_error("too many SKUs to keep");
  const std::size_t old_count = slot_count();
  const util::ZeroedPages old_table = std::exchange(slots_, allocate_slots(2 * old_count));
  const auto* old = static_cast<const std::uint64_t*>(old_table.data());
  ++slot_bits_;
  const std::size_t mask = slot_count() - 1;
  // The old entries come in the order of their homes (but for a run that
  // wrapped around the end), so their new places follow in order too and
  // the new table is written almost sequentially.
  for (std::size_t i = 0; i < old_count; ++i) {
    const std::uint64_t entry = old[i];
    if (entry == 0) continue;
    std::size_t slot = home_slot(stored_bits_of(entry));
    while (slots()[slot] != 0) slot = (slot + 1) & mask;
    slots()[slot] = entry;
  }
}

}  // namespace orvelle::input
