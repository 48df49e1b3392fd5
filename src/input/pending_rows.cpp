/*
 * Serves each row's values from one of two stores, chosen by whether finder_ is set: rows read
 * again from the input by number, or the packed buffer that add fills.
 */
#include "input/pending_rows.h"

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

std::string_view PendingRows::part(std::size_t i, std::size_t which) const {
  if (finder_) {
    const RowFinder::Values values = finder_->find(numbers_[i]);
    return (which == 0 ? values.sku : values.image).value_or("");
  }
  // Each row has two entries in ends_: row 1's image has k = 3 and runs from ends_[2] to ends_[3].
  const std::size_t k = 2 * i + which;
  const std::size_t begin = k == 0 ? 0 : ends_[k - 1];
  return std::string_view(bytes_).substr(begin, ends_[k] - begin);
}

}  // namespace orvelle::input
