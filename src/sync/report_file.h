#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

#include "input/pending_rows.h"
#include "sync/left_out_rows.h"
#include "sync/row_outcomes.h"

// The report of a run: a CSV file with the header sku,image,outcome,detail
// and one line for every pending row that was not uploaded, and for every
// row left out as faulty, in file order.
// The command reads it back as its input to exactly the SKU and image values
// of those rows, so a run on the report retries just them.
namespace orvelle::sync {

// The report cannot be written. what() names the path and the reason.
class ReportError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class ReportFile {
 public:
  // Creates the temporary file beside path that write() fills, so that a
  // report that cannot be written is found before the run begins. Throws
  // ReportError, also when something other than a file is at path.
  explicit ReportFile(std::string path);
  // Removes the temporary file, unless write() has put it in place.
  ~ReportFile();
  ReportFile(const ReportFile&) = delete;
  ReportFile& operator=(const ReportFile&) = delete;

  const std::string& path() const { return path_; }

  // Writes the header and the rows that were not uploaded (nor would be, in
  // a dry run), among them the rows left out as invalid, flushes them to
  // disk and renames the file into place, so that the path never holds half
  // a report. Returns the number of rows written. Throws ReportError.
  std::size_t write(const input::PendingRows& rows, const RowOutcomes& outcomes,
                    const LeftOutRows& left_out = {});

 private:
  [[noreturn]] void fail(const std::string& reason) const;

  std::string path_;
  std::string temporary_path_;
  int fd_ = -1;
};

}  // namespace orvelle::sync
