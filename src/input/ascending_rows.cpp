#include "input/ascending_rows.h"

#include <algorithm>
#include <bit>
#include <stdexcept>

namespace orvelle::input {
namespace {

constexpr std::size_t kBlockWords = 8;

}  // namespace

void AscendingRows::add(std::size_t number) {
  if (size_ > 0 && number <= last_) throw std::logic_error("rows added out of order");
  const std::size_t word = number / 64;
  while (bits_.size() <= word) {
    if (bits_.size() % kBlockWords == 0) before_block_.push_back(size_);
    bits_.push_back(0);
  }
  bits_[word] |= std::uint64_t{1} << (number % 64);
  last_ = number;
  ++size_;
}

std::size_t AscendingRows::operator[](std::size_t i) const {
  std::size_t number = 0;
  if (asked_ && i == asked_index_) {
    number = asked_number_;
  } else if (asked_ && i == asked_index_ + 1) {
    // The next set bit after the last answer.
    std::size_t word = (asked_number_ + 1) / 64;
    std::uint64_t bits = (asked_number_ + 1) % 64 == 0
                             ? bits_[word]
                             : bits_[word] & (~std::uint64_t{0} << ((asked_number_ + 1) % 64));
    while (bits == 0) bits = bits_[++word];
    number = word * 64 + static_cast<std::size_t>(std::countr_zero(bits));
  } else {
    number = select(i);
  }
  asked_ = true;
  asked_index_ = i;
  asked_number_ = number;
  return number;
}

std::size_t AscendingRows::select(std::size_t i) const {
  // The last block that starts at or before the i-th number.
  const auto block = std::upper_bound(before_block_.begin(), before_block_.end(), i) - 1;
  std::size_t left = i - *block;
  for (std::size_t word = static_cast<std::size_t>(block - before_block_.begin()) * kBlockWords;;
       ++word) {
    std::uint64_t bits = bits_[word];
    const auto count = static_cast<std::size_t>(std::popcount(bits));
    if (left >= count) {
      left -= count;
      continue;
    }
    for (; left > 0; --left) bits &= bits - 1;
    return word * 64 + static_cast<std::size_t>(std::countr_zero(bits));
  }
}

}  // namespace orvelle::input
