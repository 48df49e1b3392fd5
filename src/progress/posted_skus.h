#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/zeroed_pages.h"

// The elements of the progress log's "posted_skus" array, in order. A log can
// list ten million SKUs and more, so they are kept in one buffer, each behind
// a byte or two of length, with an open-addressing index of 32-bit slots,
// each an offset into it and bits of its hash, rather than one string and
// one hash node each: ten million SKUs of 20 characters take 210 MB of
// buffer and 56 to 67 MB of index.
//
// This is the one place that decides how the log's SKUs are kept in memory:
// reading adds them through add_text and add_written as they come (the text
// of the log is never held whole), writing reads them back in order through
// for_each and last, and the run asks contains. How they are stored can
// change behind these calls without the reading, the writing or the run
// knowing.
namespace orvelle::progress {

class PostedSkus {
 public:
  // One element: a text, or the written JSON form of any other value.
  struct Element {
    std::string_view bytes;
    bool text = true;
  };

  using Hash = std::uint64_t (*)(std::string_view);
  static std::uint64_t default_hash(std::string_view text);
  // Offsets from narrow_limit on take 64-bit slots. Both are for the tests,
  // which make the limit small and every hash the same.
  static constexpr std::uint64_t kNarrowLimit = std::uint64_t{1} << 32;
  explicit PostedSkus(std::uint64_t narrow_limit = kNarrowLimit, Hash hash = default_hash)
      : narrow_limit_(narrow_limit), hash_(hash) {}
  // A copy holds an index of its own; a set moved from is empty.
  PostedSkus(const PostedSkus& other) = default;
  PostedSkus& operator=(const PostedSkus& other) = default;
  PostedSkus(PostedSkus&& other) noexcept;
  PostedSkus& operator=(PostedSkus&& other) noexcept;
  void swap(PostedSkus& other) noexcept;

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  // Whether a text element equals sku exactly.
  bool contains(std::string_view sku) const;
  // Starts fetching the slot where contains(sku) looks first, so that the
  // look can overlap other work done before it: one row's reading, say.
  void prefetch(std::string_view sku) const;

  // Appends a text element; a text listed already is appended again, as a log
  // read from disk keeps its elements as they were. The index learns of it a
  // few texts later, once the slot it goes to has been fetched from memory
  // while the texts between were read: a log of millions of SKUs is read
  // about twice as fast so. contains knows of it at once all the same.
  void add_text(std::string_view sku);
  // Indexes every text add_text has appended; contains is then as fast for
  // those as for any other.
  void settle();
  // Appends sku unless a text element equals it already; returns whether it
  // was appended. One look into the index, where contains and add_text would
  // take two.
  bool add_text_once(std::string_view sku);
  // Appends an element that is not a text (a hand-edited log may hold one),
  // given in its written JSON form.
  void add_written(std::string_view json);

  // Makes room for this many more elements, with this many bytes of text in
  // all, so that a set growing to a size known ahead is never copied into a
  // larger buffer on the way: such a copy would hold both for a moment.
  // What is reserved and never used costs address space, not memory.
  void reserve(std::size_t elements, std::size_t bytes);

  // Calls visit(Element) for every element, in order.
  template <class Visit>
  void for_each(Visit&& visit) const {
    for (std::size_t at = 0; at < bytes_.size();) {
      const Element element = element_at(at);
      visit(element);
      at = static_cast<std::size_t>(element.bytes.data() - bytes_.data()) + element.bytes.size();
    }
  }
  // The element appended last; the set must not be empty.
  Element last() const { return element_at(last_at_); }

  // Bytes held, for the memory figures of the benchmarks.
  std::size_t memory_bytes() const;

  friend bool operator==(const PostedSkus& a, const PostedSkus& b) {
    return a.bytes_ == b.bytes_;
  }

 private:
  // Element at offset at: its length and kind, then its bytes.
  Element element_at(std::size_t at) const;
  void append(std::string_view bytes, bool text);
  // Finds sku's slot: the one that holds a text equal to it, or the free one
  // where it would go.
  std::size_t find_slot(std::string_view sku, std::uint64_t hash) const;
  std::uint64_t entry_of(std::size_t offset, std::uint64_t hash) const;
  // Indexes the text at offset unless the index has it already.
  void index_text(std::size_t offset, std::uint64_t hash);
  void index_oldest_unindexed();
  // Puts every indexed text into a new index of this many slots, with room
  // for offsets up to the buffer's capacity.
  void rebuild_index(std::size_t slots);
  std::uint64_t slot_value(std::size_t slot) const {
    return wide_ ? static_cast<const std::uint64_t*>(index_.data())[slot]
                 : static_cast<const std::uint32_t*>(index_.data())[slot];
  }
  void set_slot(std::size_t slot, std::uint64_t value) {
    if (wide_) {
      static_cast<std::uint64_t*>(index_.data())[slot] = value;
    } else {
      static_cast<std::uint32_t*>(index_.data())[slot] = static_cast<std::uint32_t>(value);
    }
  }

  std::uint64_t narrow_limit_;
  Hash hash_;
  std::string bytes_;
  std::size_t size_ = 0;
  std::size_t last_at_ = 0;
  // Each slot holds offset + 1 of the first text with a given value in its
  // low offset_bits_ bits (0 is a free slot), and above them as many bits of
  // the text's hash as are left, so that most slots of other texts are
  // passed over without a look into the buffer. Slots are 32 bits wide while
  // the buffer's offsets fit, 64 bits past that.
  util::ZeroedPages index_;
  bool wide_ = false;
  int offset_bits_ = 0;
  std::size_t slots_ = 0;
  std::size_t indexed_ = 0;
  // Texts appended and not yet indexed, oldest first, in a ring.
  struct Unindexed {
    std::size_t offset;
    std::uint64_t hash;
  };
  static constexpr std::size_t kIndexedBehind = 16;
  std::array<Unindexed, kIndexedBehind> unindexed_{};
  std::size_t unindexed_first_ = 0;
  std::size_t unindexed_count_ = 0;
};

}  // namespace orvelle::progress
