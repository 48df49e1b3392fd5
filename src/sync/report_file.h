#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>

#include "input/pending_rows.h"
#include "sync/left_out_rows.h"
#include "sync/row_outcomes.h"
#include "util/output_file_rule.h"
#include "util/staged_file.h"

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
  // Makes the file that write() fills beside path (a util::StagedFile), so
  // that a report that cannot be written is found before the run begins.
  // rule says where a report may go; the command line was held to it before
  // the run, and write() holds the path to it again. Throws ReportError,
  // also when rule refuses path.
  ReportFile(std::string path, util::OutputFileRule rule);

  const std::string& path() const { return path_; }

  // Writes the header and the rows that were not uploaded (nor would be, in
  // a dry run), among them the rows left out as invalid, flushes them to
  // disk and puts the file in place, so that the path never holds half a
  // report. The detail column shows control characters escaped, as messages
  // show them, so that the report can be shown on a terminal; the SKU and
  // image columns keep their exact values. Returns the number of rows
  // written. Throws ReportError.
  std::size_t write(const input::PendingRows& rows, const RowOutcomes& outcomes,
                    const LeftOutRows& left_out = {});

 private:
  [[noreturn]] void fail(const std::string& reason) const;

  std::string path_;
  util::OutputFileRule rule_;
  std::optional<util::StagedFile> file_;
};

}  // namespace orvelle::sync
