#include "progress/posted_skus.h"

#include <algorithm>
#include <bit>
#include <functional>
#include <new>
#include <utility>
#include <stdexcept>

namespace orvelle::progress {
namespace {

// An element's head: its length times two, plus one for a text, in base 128
// with the top bit of a byte saying another follows. A SKU of up to 63
// bytes has a head of one byte.
void append_head(std::string& out, std::uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<char>((value & 0x7F) | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
}

// Enough slots for this many texts at three quarters full, at most: as
// many as that when the number is known ahead, else the next power of two,
// so that a set growing one text after another is rebuilt rarely.
std::size_t slots_for(std::size_t texts, bool known_ahead) {
  const std::size_t needed = std::max<std::size_t>(16, (texts * 4 + 2) / 3 + 1);
  return known_ahead ? needed : std::bit_ceil(needed);
}

// Where a text's probe sequence begins among slots: the low half of its
// hash scaled to their number, which need not be a power of two. The
// hash's top bits go to the slot, as the tag.
std::size_t home_slot(std::uint64_t hash, std::size_t slots) {
  return static_cast<std::size_t>(((hash & 0xFFFF'FFFF) * slots) >> 32);
}

std::size_t next_slot(std::size_t slot, std::size_t slots) {
  return slot + 1 == slots ? 0 : slot + 1;
}

// Always inlined: a function whose only effect is a prefetch counts as one
// without effects, and a compiler drops the calls to it, prefetch and all.
[[gnu::always_inline]] inline void prefetch_home_slot(const util::ZeroedPages& index,
                                                      std::size_t slots, bool wide,
                                                      std::uint64_t hash) {
  if (slots == 0) return;
  const std::size_t width = wide ? 8 : 4;
  __builtin_prefetch(static_cast<const char*>(index.data()) + home_slot(hash, slots) * width);
}

}  // namespace

std::uint64_t PostedSkus::default_hash(std::string_view text) {
  return std::hash<std::string_view>{}(text);
}

PostedSkus::PostedSkus(PostedSkus&& other) noexcept
    : narrow_limit_(other.narrow_limit_), hash_(other.hash_) {
  swap(other);
}

PostedSkus& PostedSkus::operator=(PostedSkus&& other) noexcept {
  PostedSkus taken(std::move(other));
  swap(taken);
  return *this;
}

void PostedSkus::swap(PostedSkus& other) noexcept {
  using std::swap;
  swap(narrow_limit_, other.narrow_limit_);
  swap(hash_, other.hash_);
  swap(bytes_, other.bytes_);
  swap(size_, other.size_);
  swap(last_at_, other.last_at_);
  swap(index_, other.index_);
  swap(wide_, other.wide_);
  swap(offset_bits_, other.offset_bits_);
  swap(slots_, other.slots_);
  swap(indexed_, other.indexed_);
  swap(unindexed_, other.unindexed_);
  swap(unindexed_first_, other.unindexed_first_);
  swap(unindexed_count_, other.unindexed_count_);
}

PostedSkus::Element PostedSkus::element_at(std::size_t at) const {
  std::uint64_t head = 0;
  for (int shift = 0;; shift += 7) {
    const auto byte = static_cast<unsigned char>(bytes_[at++]);
    head |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
    if ((byte & 0x80) == 0) break;
  }
  return Element{std::string_view(bytes_).substr(at, static_cast<std::size_t>(head >> 1)),
                 (head & 1) != 0};
}

std::uint64_t PostedSkus::entry_of(std::size_t offset, std::uint64_t hash) const {
  const int slot_bits = wide_ ? 64 : 32;
  const std::uint64_t tag = offset_bits_ == slot_bits ? 0 : hash >> (64 - slot_bits + offset_bits_);
  return (tag << offset_bits_) | (offset + 1);
}

std::size_t PostedSkus::find_slot(std::string_view sku, std::uint64_t hash) const {
  const std::uint64_t offset_mask = (std::uint64_t{1} << offset_bits_) - 1;
  const std::uint64_t tag = entry_of(0, hash) & ~offset_mask;
  for (std::size_t slot = home_slot(hash, slots_);; slot = next_slot(slot, slots_)) {
    const std::uint64_t entry = slot_value(slot);
    if (entry == 0) return slot;
    if ((entry & ~offset_mask) == tag &&
        element_at(static_cast<std::size_t>((entry & offset_mask) - 1)).bytes == sku) {
      return slot;
    }
  }
}

bool PostedSkus::contains(std::string_view sku) const {
  for (std::size_t i = 0; i < unindexed_count_; ++i) {
    const Unindexed& text = unindexed_[(unindexed_first_ + i) % kIndexedBehind];
    if (element_at(text.offset).bytes == sku) return true;
  }
  if (slots_ == 0) return false;
  return slot_value(find_slot(sku, hash_(sku))) != 0;
}

void PostedSkus::prefetch(std::string_view sku) const {
  prefetch_home_slot(index_, slots_, wide_, hash_(sku));
}

void PostedSkus::add_text(std::string_view sku) {
  const std::uint64_t hash = hash_(sku);
  append(sku, true);
  if (unindexed_count_ == kIndexedBehind) index_oldest_unindexed();
  prefetch_home_slot(index_, slots_, wide_, hash);
  unindexed_[(unindexed_first_ + unindexed_count_) % kIndexedBehind] = {last_at_, hash};
  ++unindexed_count_;
}

void PostedSkus::settle() {
  while (unindexed_count_ > 0) index_oldest_unindexed();
}

void PostedSkus::index_oldest_unindexed() {
  const Unindexed text = unindexed_[unindexed_first_];
  unindexed_first_ = (unindexed_first_ + 1) % kIndexedBehind;
  --unindexed_count_;
  index_text(text.offset, text.hash);
}

bool PostedSkus::add_text_once(std::string_view sku) {
  settle();
  const std::uint64_t hash = hash_(sku);
  if (slots_ != 0 && slot_value(find_slot(sku, hash)) != 0) return false;
  append(sku, true);
  index_text(last_at_, hash);
  return true;
}

void PostedSkus::index_text(std::size_t offset, std::uint64_t hash) {
  // At most three quarters of the slots in use keeps the probe sequences
  // short.
  if ((indexed_ + 1) * 4 > slots_ * 3) rebuild_index(slots_for(indexed_ + 1 + unindexed_count_, false));
  // The buffer grew past what the slots' offsets can tell.
  if (offset + 1 >= (std::uint64_t{1} << offset_bits_)) rebuild_index(slots_);
  const std::size_t slot = find_slot(element_at(offset).bytes, hash);
  if (slot_value(slot) != 0) return;
  set_slot(slot, entry_of(offset, hash));
  ++indexed_;
}

void PostedSkus::add_written(std::string_view json) { append(json, false); }

void PostedSkus::append(std::string_view bytes, bool text) {
  last_at_ = bytes_.size();
  append_head(bytes_, (static_cast<std::uint64_t>(bytes.size()) << 1) | (text ? 1 : 0));
  bytes_.append(bytes);
  ++size_;
}

void PostedSkus::rebuild_index(std::size_t slots) {
  PostedSkus grown(narrow_limit_, hash_);
  // Offsets up to the capacity, and one past the last text when it is at
  // the end of a full buffer.
  const std::uint64_t largest = std::max<std::uint64_t>(bytes_.capacity(), last_at_ + 1) + 1;
  grown.wide_ = largest >= narrow_limit_;
  grown.offset_bits_ = static_cast<int>(std::bit_width(largest));
  grown.index_ = util::ZeroedPages(slots * (grown.wide_ ? 8 : 4));
  grown.slots_ = slots;
  const std::uint64_t offset_mask = (std::uint64_t{1} << offset_bits_) - 1;
  for (std::size_t slot = 0; slot < slots_; ++slot) {
    const std::uint64_t entry = slot_value(slot);
    if (entry == 0) continue;
    const auto offset = static_cast<std::size_t>((entry & offset_mask) - 1);
    const std::uint64_t hash = hash_(element_at(offset).bytes);
    std::size_t to = home_slot(hash, slots);
    while (grown.slot_value(to) != 0) to = next_slot(to, slots);
    grown.set_slot(to, grown.entry_of(offset, hash));
  }
  index_ = std::move(grown.index_);
  wide_ = grown.wide_;
  offset_bits_ = grown.offset_bits_;
  slots_ = slots;
}

void PostedSkus::reserve(std::size_t elements, std::size_t bytes) {
  try {
    // A head of two bytes covers texts of up to 8 KiB.
    bytes_.reserve(bytes_.size() + bytes + 2 * elements);
    util::ask_for_huge_pages(bytes_.data(), bytes_.capacity());
  } catch (const std::bad_alloc&) {
    // Address space this large cannot be had: the buffer grows as it goes.
  } catch (const std::length_error&) {
  }
  // After the buffer, so that the offsets take no more bits than it needs.
  const std::size_t slots = slots_for(indexed_ + elements, true);
  if (slots > slots_) rebuild_index(slots);
}

std::size_t PostedSkus::memory_bytes() const {
  return bytes_.capacity() + index_.size();
}

}  // namespace orvelle::progress
