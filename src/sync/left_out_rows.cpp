/*
 * Keeps faulty rows as packed numbers in file order and finds them again with one cursor that
 * moves forward as the rows are read. faults_of moves the cursor, and mark, pass_over and
 * passed_over_detail depend on where it stopped. Messages are not stored but built again from the
 * faults when a detail is asked for.
 */
#include "sync/left_out_rows.h"

#include <algorithm>
#include <cstddef>

namespace orvelle::sync {
namespace {

constexpr int NUMBER_SHIFT = 8;

std::size_t number_of(std::uint64_t entry) {
  return static_cast<std::size_t>(entry >> NUMBER_SHIFT);
}
RowFaults faults_in(std::uint64_t entry) {
  return RowFaults::unpacked(static_cast<std::uint8_t>(entry & 0xFF));
}

// Row 5 with the fault byte 3 becomes 5 * 256 + 3 = 1283. The number sits in the high bits, so
// comparing entries orders them by row.
std::uint64_t entry_of(std::size_t row_number, RowFaults faults) {
  return (std::uint64_t{row_number} << NUMBER_SHIFT) | faults.packed();
}

}  // namespace

void LeftOutRows::add(std::size_t row_number, RowFaults faults) {
  rows_.push_back(entry_of(row_number, faults));
}

void LeftOutRows::mark(std::size_t row_number, RowFaults faults) {
  if (cursor_ < rows_.size() && number_of(rows_[cursor_]) == row_number) {
    rows_[cursor_] = entry_of(row_number, faults);
  } else {
    // Kept apart until settle(), since inserting into rows_ now would shift entries under the
    // cursor.
    marked_.push_back(entry_of(row_number, faults));
  }
}

void LeftOutRows::settle() {
  if (marked_.empty()) return;
  // An index, since the insert may reallocate and invalidate iterators. The merge needs both
  // halves sorted.
  const auto middle = static_cast<std::ptrdiff_t>(rows_.size());
  rows_.insert(rows_.end(), marked_.begin(), marked_.end());
  std::inplace_merge(rows_.begin(), rows_.begin() + middle, rows_.end());
  marked_ = {};
  rewind();
}

// With rows 3 and 7 kept, asking for 3 after 7 finds nothing until rewind().
RowFaults LeftOutRows::faults_of(std::size_t row_number) {
  while (cursor_ < rows_.size() && number_of(rows_[cursor_]) < row_number) ++cursor_;
  if (cursor_ < rows_.size() && number_of(rows_[cursor_]) == row_number) {
    return faults_in(rows_[cursor_]);
  }
  return {};
}

void LeftOutRows::start_pass(bool for_report, std::string prefix) {
  rewind();
  for_report_ = for_report;
  prefix_ = std::move(prefix);
  values_ = input::PendingRows();
  places_.clear();
}

bool LeftOutRows::pass_over(const input::Row& row, std::size_t pending_before) {
  if (!faults_of(row.number).any()) return false;
  if (for_report_) {
    values_.add(row.sku.value_or(""), row.image.value_or(""));
    places_.emplace_back(pending_before, rows_[cursor_]);
  }
  return true;
}

std::string LeftOutRows::detail(std::size_t k) const {
  const std::uint64_t entry = places_[k].second;
  return joined_messages(entry, sku(k), image(k));
}

// Valid only right after pass_over has returned true, while the cursor stands on the row's entry.
std::string LeftOutRows::passed_over_detail(const input::Row& row) const {
  return joined_messages(rows_[cursor_], row.sku.value_or(""), row.image.value_or(""));
}

std::string LeftOutRows::joined_messages(std::uint64_t entry, std::string_view sku,
                                         std::string_view image) const {
  std::string detail;
  for (const FaultMessage& message :
       fault_messages(number_of(entry), sku, prefix_ + std::string(image), faults_in(entry))) {
    if (!detail.empty()) detail += "; ";
    detail += message.text;
  }
  return detail;
}

}  // namespace orvelle::sync
