/*
 * Stores the elements back to back in one buffer, with a list of end offsets, and finds texts
 * through a hash table of element numbers. add_text appends and then indexes; add_written only
 * appends, so contains cannot find such an element. The table holds no copies of the texts, so
 * every comparison goes back to the buffer through element().
 */
#include "progress/posted_skus.h"

#include <functional>
#include <limits>
#include <stdexcept>

namespace orvelle::progress {
namespace {

std::size_t hash_of(std::string_view text) { return std::hash<std::string_view>{}(text); }

}  // namespace

// The view points into bytes_, so a later append may invalidate it. With ends 3 and 7, element 1
// is the four bytes from 3 on.
std::string_view PostedSkus::element(std::size_t i) const {
  const std::size_t begin = begin_of(i);
  return std::string_view(bytes_).substr(begin, end_of(i) - begin);
}

bool PostedSkus::contains(std::string_view sku) const {
  if (index_.empty()) return false;
  // The table size is 16 doubled some number of times, so size - 1 works as a bit mask in place of
  // a modulo.
  const std::size_t mask = index_.size() - 1;
  for (std::size_t slot = hash_of(sku) & mask;; slot = (slot + 1) & mask) {
    const std::uint32_t entry = index_[slot];
    // A free slot ends the search, and one always exists because the table is at most half full.
    if (entry == kFreeSlot) return false;
    if (element(entry - 1) == sku) return true;
  }
}

void PostedSkus::add_text(std::string_view sku) {
  append(sku, false);
  index_last();
}

void PostedSkus::add_written(std::string_view json) { append(json, true); }

void PostedSkus::append(std::string_view bytes, bool written) {
  // Slots number elements from 1 in 32 bits.
  if (ends_.size() >= std::numeric_limits<std::uint32_t>::max() - 1) {
    throw std::length_error("too many elements in posted_skus");
  }
  bytes_.append(bytes);
  // The top bit marks a written element and the other bits hold the end offset, so the kind needs
  // no list of its own.
  ends_.push_back(static_cast<std::uint64_t>(bytes_.size()) | (written ? kWrittenMark : 0));
}

void PostedSkus::index_last() {
  // At most half the slots in use keeps the probe sequences short.
  if ((indexed_ + 1) * 2 > index_.size()) grow_index();
  const std::size_t last = ends_.size() - 1;
  const std::string_view sku = element(last);
  const std::size_t mask = index_.size() - 1;
  for (std::size_t slot = hash_of(sku) & mask;; slot = (slot + 1) & mask) {
    const std::uint32_t entry = index_[slot];
    if (entry == kFreeSlot) {
      index_[slot] = static_cast<std::uint32_t>(last + 1);
      ++indexed_;
      return;
    }
    // A repeated text stays in the list but takes no second slot, so indexed_ counts distinct
    // texts.
    if (element(entry - 1) == sku) return;
  }
}

void PostedSkus::grow_index() {
  std::vector<std::uint32_t> grown(index_.empty() ? 16 : index_.size() * 2, kFreeSlot);
  const std::size_t mask = grown.size() - 1;
  for (const std::uint32_t entry : index_) {
    if (entry == kFreeSlot) continue;
    std::size_t slot = hash_of(element(entry - 1)) & mask;
    while (grown[slot] != kFreeSlot) slot = (slot + 1) & mask;
    grown[slot] = entry;
  }
  index_ = std::move(grown);
}

std::size_t PostedSkus::memory_bytes() const {
  return bytes_.capacity() + ends_.capacity() * sizeof(ends_[0]) +
         index_.capacity() * sizeof(index_[0]);
}

// The index follows from the elements and is left out. The marks in ends_ keep the text "42" apart
// from the number 42.
bool operator==(const PostedSkus& a, const PostedSkus& b) {
  return a.ends_ == b.ends_ && a.bytes_ == b.bytes_;
}

}  // namespace orvelle::progress
