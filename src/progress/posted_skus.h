#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The elements of the progress log's "posted_skus" array, in order. A log can
// list millions of SKUs, so they are kept in one buffer with an open-addressing
// index instead of one string and one hash node each: a million SKUs of 20
// characters take about 40 MB.
//
// This is the one place that decides how the log's SKUs are kept in memory:
// reading adds them through add_text and add_written as they come (the text
// of the log is never held whole), writing reads them back through is_text
// and element, and the run asks contains. How they are stored can change
// behind these calls without the reading, the writing or the run knowing.
namespace orvelle::progress {

class PostedSkus {
 public:
  std::size_t size() const { return ends_.size(); }
  bool empty() const { return ends_.empty(); }

  // Whether a text element equals sku exactly.
  bool contains(std::string_view sku) const;

  // Appends a text element; a text listed already is appended again, as a log
  // read from disk keeps its elements as they were.
  void add_text(std::string_view sku);
  // Appends an element that is not a text (a hand-edited log may hold one),
  // given in its written JSON form.
  void add_written(std::string_view json);

  // Element i: a text, or the written JSON form of any other value.
  bool is_text(std::size_t i) const { return (ends_[i] & kWrittenMark) == 0; }
  std::string_view element(std::size_t i) const;

  // Bytes held, for the memory figures of the benchmarks.
  std::size_t memory_bytes() const;

  friend bool operator==(const PostedSkus& a, const PostedSkus& b);

 private:
  static constexpr std::uint64_t kWrittenMark = std::uint64_t{1} << 63;
  static constexpr std::uint32_t kFreeSlot = 0;

  std::size_t begin_of(std::size_t i) const { return i == 0 ? 0 : end_of(i - 1); }
  std::size_t end_of(std::size_t i) const {
    return static_cast<std::size_t>(ends_[i] & ~kWrittenMark);
  }
  void append(std::string_view bytes, bool written);
  void index_last();
  void grow_index();

  std::string bytes_;
  std::vector<std::uint64_t> ends_;
  // Slots hold element number + 1 of the first text with a given value.
  std::vector<std::uint32_t> index_;
  std::size_t indexed_ = 0;
};

}  // namespace orvelle::progress
