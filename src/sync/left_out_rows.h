#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "input/csv_reader.h"
#include "input/pending_rows.h"
#include "sync/row_faults.h"

// The rows that a run with --keep-going leaves out because validation found
// them faulty. Validation keeps only their row numbers and faults, 8 bytes a
// row; the second pass over the rows passes them over, and only when a
// report is asked for does it keep their SKU and image values for it.
namespace orvelle::sync {

class LeftOutRows {
 public:
  // Adds a faulty row; rows are added in file order.
  void add(std::size_t row_number, RowFaults faults);
  // Gives a row its faults anew, once faults_of has reached it: those it
  // has, or for a row not added yet, a place after settle().
  void mark(std::size_t row_number, RowFaults faults);
  // Puts the rows marked anew in their places, in file order.
  void settle();
  std::size_t size() const { return rows_.size(); }
  bool empty() const { return rows_.empty(); }

  // The faults of a row; none for a row that is not left out. Rows are
  // asked for in file order from the first on, after rewind().
  RowFaults faults_of(std::size_t row_number);
  void rewind() { cursor_ = 0; }

  // Starts the second pass. With a report, the rows passed over keep their
  // values, and prefix forms their image paths in the report's details.
  void start_pass(bool for_report, std::string prefix);
  // Whether the second pass passes the row over. pending_before: how many
  // pending rows come before it, which places it among them in the report.
  bool pass_over(const input::Row& row, std::size_t pending_before);

  // The rows kept for the report, in file order.
  std::size_t kept() const { return places_.size(); }
  // How many pending rows come before kept row k.
  std::size_t place(std::size_t k) const { return places_[k].first; }
  std::string_view sku(std::size_t k) const { return values_.sku(k); }
  std::string_view image(std::size_t k) const { return values_.image(k); }
  // Its messages, as validation listed them, for the report's detail.
  std::string detail(std::size_t k) const;
  // The same for the row pass_over has just passed over.
  std::string passed_over_detail(const input::Row& row) const;

 private:
  std::string joined_messages(std::uint64_t entry, std::string_view sku,
                              std::string_view image) const;

  // The row number, shifted left by 8 bits, and the faults' byte.
  std::vector<std::uint64_t> rows_;
  std::size_t cursor_ = 0;
  // Rows marked that were not added, in file order; few, the first rows of
  // repeated SKUs.
  std::vector<std::uint64_t> marked_;

  bool for_report_ = false;
  std::string prefix_;
  input::PendingRows values_;
  // Per kept row: the pending rows before it, and its entry of rows_.
  std::vector<std::pair<std::size_t, std::uint64_t>> places_;
};

}  // namespace orvelle::sync
