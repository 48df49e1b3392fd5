#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "input/csv_reader.h"
#include "input/input_file.h"
#include "input/row_digest.h"

// Finds a row of the input again by its number, for a pass that must look
// back at a row it has read without keeping its values: it keeps where every
// ROWS_PER_MARK-th row starts (8 bytes for that many rows) and reads the rows
// from that mark to the next again, keeping their SKUs and images until
// another mark's rows are asked for.
namespace orvelle::input {

// The input no longer holds the rows that a pass read: it was written to
// since. what() names the file.
class InputChanged : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class RowFinder {
 public:
  static constexpr std::size_t ROWS_PER_MARK = 64;

  // What find gives: the SKU and image of the row, as the pass read them.
  struct Values {
    std::optional<std::string_view> sku;
    std::optional<std::string_view> image;
  };

  // Reads rows of input as pass reads them: its dialect and its header,
  // which it has read. Both must outlive the finder. With check_digests,
  // the rows of each mark are read again only when they are still those
  // that the pass read.
  RowFinder(InputFile& input, const CsvReader& pass, bool check_digests = false);

  // Called with every row of the pass, in order, before find is asked for
  // it.
  void passed(const Row& row) {
    if ((row.number - 1) % ROWS_PER_MARK == 0) {
      marks_.push_back(row.offset);
      if (check_digests_) digests_.emplace_back();
    }
    if (check_digests_) digests_.back().add(row);
    passed_ = row.number;
  }

  // Row `number`, one passed already, read again. Its views stay valid until
  // a row of another mark is asked for. Throws InputChanged when the input
  // no longer holds the rows passed, and like CsvReader::next_row.
  Values find(std::size_t number);

 private:
  void read_mark(std::size_t mark);

  InputFile& input_;
  std::unique_ptr<CsvReader> reader_;
  bool check_digests_;
  std::vector<std::uint64_t> marks_;
  std::vector<RowDigest> digests_;
  std::size_t passed_ = 0;
  // The rows read again: those of the mark read last, its first row's
  // number (0 for none), their values one after another in bytes_, and
  // where each ends; an absent value takes no bytes and has its bit.
  std::size_t first_ = 0;
  std::size_t count_ = 0;
  std::string bytes_;
  std::vector<std::size_t> ends_;
  std::vector<bool> absent_;
};

}  // namespace orvelle::input
