#include "input/pending_rows.h"

#include <limits>
#include <stdexcept>

namespace orvelle::input {

PendingRows::PendingRows() = default;

PendingRows::PendingRows(InputFile& input, const CsvReader& pass)
    : finder_(std::make_unique<RowFinder>(input, pass, true)) {}

PendingRows::~PendingRows() = default;
PendingRows::PendingRows(PendingRows&&) noexcept = default;
PendingRows& PendingRows::operator=(PendingRows&&) noexcept = default;

void PendingRows::add(std::string_view sku, std::string_view image) {
  bytes_.append(sku);
  ends_.push_back(bytes_.size());
  bytes_.append(image);
  ends_.push_back(bytes_.size());
}

void PendingRows::add_row(const Row& row) {
  if (row.number > std::numeric_limits<std::uint32_t>::max()) {
    throw std::length_error("too many rows to upload");
  }
  numbers_.push_back(static_cast<std::uint32_t>(row.number));
}

void PendingRows::reserve(std::size_t rows) {
  if (finder_) numbers_.reserve(rows);
}

std::string_view PendingRows::part(std::size_t i, std::size_t which) const {
  if (finder_) {
    const RowFinder::Values values = finder_->find(numbers_[i]);
    return (which == 0 ? values.sku : values.image).value_or("");
  }
  const std::size_t k = 2 * i + which;
  const std::size_t begin = k == 0 ? 0 : ends_[k - 1];
  return std::string_view(bytes_).substr(begin, ends_[k] - begin);
}

}  // namespace orvelle::input
