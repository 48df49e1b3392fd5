#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "input/ascending_rows.h"
#include "input/csv_reader.h"
#include "input/input_file.h"
#include "input/row_finder.h"

// The rows still to upload, in file order, and their SKU and image values
// (an absent one reads as empty). A run can have ten million of them, so
// those of the upload loop are kept as their row numbers, a bit for each row
// of the input, and read again from the input when asked for, from rows that
// must still be the ones its pass read; a few rows, such as those left out
// for the report, keep their values, packed into one buffer.
namespace orvelle::input {

class PendingRows {
 public:
  // Rows that keep their values, added with add.
  PendingRows();
  // Rows of input read again as pass reads them, added with add_row; pass
  // must give every row it reads to passed() first. Both must outlive the
  // rows.
  PendingRows(InputFile& input, const CsvReader& pass);
  ~PendingRows();
  PendingRows(PendingRows&&) noexcept;
  PendingRows& operator=(PendingRows&&) noexcept;

  void add(std::string_view sku, std::string_view image);
  void passed(const Row& row) { finder_->passed(row); }
  // Adds the row of this number, one that passed() was given, after those
  // added before it.
  void add_row(std::size_t number) { numbers_.add(number); }

  std::size_t size() const { return finder_ ? numbers_.size() : ends_.size() / 2; }
  // Row i's values. For rows read again, the views stay valid until a row
  // far from i (another 64 of the input's rows) is asked for, and these
  // throw InputChanged when the input no longer holds the rows its pass
  // read.
  std::string_view sku(std::size_t i) const { return part(i, 0); }
  std::string_view image(std::size_t i) const { return part(i, 1); }
  // Row i's number, as messages count rows; 0 for rows that keep their
  // values.
  std::size_t number(std::size_t i) const { return finder_ ? numbers_[i] : 0; }

 private:
  std::string_view part(std::size_t i, std::size_t which) const;

  std::unique_ptr<RowFinder> finder_;
  AscendingRows numbers_;
  std::string bytes_;
  std::vector<std::size_t> ends_;
};

}  // namespace orvelle::input
