#include "input/row_finder.h"

#include <stdexcept>
#include <string>
#include <utility>

namespace orvelle::input {
namespace {

// Rows are mostly short: a mark's rows fit in a few kilobytes.
constexpr std::size_t FINDER_BLOCK_SIZE = 4 * 1024;

}  // namespace

RowFinder::RowFinder(InputFile& input, const CsvReader& pass)
    : input_(input), reader_(CsvReader::reading_at(input, pass, FINDER_BLOCK_SIZE)) {}

const Row& RowFinder::find(std::size_t number) {
  const std::size_t mark = (number - 1) / ROWS_PER_MARK;
  const std::size_t first = mark * ROWS_PER_MARK + 1;
  if (mark >= marks_.size()) throw std::logic_error("a row not passed yet was asked for");
  // Going on from where the last find stopped is cheaper than going back
  // to the mark, for the rows asked for in file order.
  if (next_ == 0 || next_ > number || next_ < first) {
    reader_->seek(marks_[mark], first);
    next_ = first;
  }
  while (next_ <= number) {
    // Until the row is read, a throw leaves the reader nowhere in particular.
    const std::size_t reading = std::exchange(next_, 0);
    if (!reader_->next_row(row_)) {
      throw std::runtime_error("The input file " + input_.name() +
                               " changed while it was read: row " + std::to_string(number) +
                               " is gone.");
    }
    next_ = reading + 1;
  }
  return row_;
}

}  // namespace orvelle::input
