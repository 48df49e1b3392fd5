#include "input/row_finder.h"

#include <string>

namespace orvelle::input {
namespace {

// Rows are mostly short: a mark's rows fit in a few kilobytes.
constexpr std::size_t FINDER_BLOCK_SIZE = 4 * 1024;

}  // namespace

RowFinder::RowFinder(InputFile& input, const CsvReader& pass, bool check_digests)
    : input_(input),
      reader_(CsvReader::reading_at(input, pass, FINDER_BLOCK_SIZE)),
      check_digests_(check_digests) {}

RowFinder::Values RowFinder::find(std::size_t number) {
  if (number == 0 || number > passed_) throw std::logic_error("a row not passed was asked for");
  // The mark's rows are read again when another mark's are asked for, or
  // when the pass has gone on past those read while it was in this mark.
  if (first_ == 0 || number < first_ || number >= first_ + count_) {
    read_mark((number - 1) / ROWS_PER_MARK);
  }
  const std::size_t k = 2 * (number - first_);
  const auto value = [this](std::size_t part) -> std::optional<std::string_view> {
    if (absent_[part]) return std::nullopt;
    const std::size_t begin = part == 0 ? 0 : ends_[part - 1];
    return std::string_view(bytes_).substr(begin, ends_[part] - begin);
  };
  return {value(k), value(k + 1)};
}

void RowFinder::read_mark(std::size_t mark) {
  const std::size_t first = mark * ROWS_PER_MARK + 1;
  const std::size_t count = std::min(ROWS_PER_MARK, passed_ - first + 1);
  first_ = count_ = 0;
  bytes_.clear();
  ends_.clear();
  absent_.clear();
  reader_->seek(marks_[mark], first);
  RowDigest digest;
  Row row;
  for (std::size_t i = 0; i < count; ++i) {
    if (!reader_->next_row(row)) {
      throw InputChanged("The input file " + input_.name() + " changed while it was read: row " +
                         std::to_string(first + i) + " is gone.");
    }
    if (check_digests_) digest.add(row);
    for (const auto& value : {row.sku, row.image}) {
      bytes_.append(value.value_or(""));
      ends_.push_back(bytes_.size());
      absent_.push_back(!value);
    }
  }
  if (check_digests_ && !(digest == digests_[mark])) {
    throw InputChanged("The input file " + input_.name() + " changed while it was read: rows " +
                       std::to_string(first) + " to " + std::to_string(first + count - 1) +
                       " are not those checked.");
  }
  first_ = first;
  count_ = count;
}

}  // namespace orvelle::input
