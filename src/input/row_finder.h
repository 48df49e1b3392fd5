#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "input/csv_reader.h"
#include "input/input_file.h"

// Finds a row of the input again by its number, for a pass that must look
// back at a row it has read without keeping its values: it keeps where every
// ROWS_PER_MARK-th row starts (8 bytes for that many rows) and reads the row
// again from the mark before it.
namespace orvelle::input {

class RowFinder {
 public:
  static constexpr std::size_t ROWS_PER_MARK = 64;

  // Reads rows of input as pass reads them: its dialect and its header,
  // which it has read. Both must outlive the finder.
  RowFinder(InputFile& input, const CsvReader& pass);

  // Called with every row of the pass, in order, before find is asked for
  // it.
  void passed(const Row& row) {
    if ((row.number - 1) % ROWS_PER_MARK == 0) marks_.push_back(row.offset);
  }

  // Row `number`, one passed already, read again. Its views stay valid until
  // the next call. Throws std::runtime_error when the input no longer holds
  // that row, and like CsvReader::next_row.
  const Row& find(std::size_t number);

 private:
  InputFile& input_;
  std::unique_ptr<CsvReader> reader_;
  std::vector<std::uint64_t> marks_;
  Row row_;
  // The number of the row that reader_ reads next; 0 before the first seek.
  std::size_t next_ = 0;
};

}  // namespace orvelle::input
