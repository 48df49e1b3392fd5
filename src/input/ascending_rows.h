#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Row numbers added in ascending order, and the i-th of them, kept as one bit
// for each row up to the last one added and a count for every 512 rows: ten
// million rows take 1.3 MB, whichever of them are added. Asking for the rows
// in order, as the upload loop and the report do, costs a step each.
namespace orvelle::input {

class AscendingRows {
 public:
  // number must be larger than every number added before.
  void add(std::size_t number);
  std::size_t size() const { return size_; }
  // The i-th number added, counting from 0; i must be below size().
  std::size_t operator[](std::size_t i) const;

 private:
  std::size_t select(std::size_t i) const;

  std::vector<std::uint64_t> bits_;
  // Of each block of kBlockWords words: how many numbers the blocks before
  // it hold.
  std::vector<std::size_t> before_block_;
  std::size_t size_ = 0;
  std::size_t last_ = 0;
  // The number asked for last, and which it was, for the next in order.
  mutable std::size_t asked_index_ = 0;
  mutable std::size_t asked_number_ = 0;
  mutable bool asked_ = false;
};

}  // namespace orvelle::input
