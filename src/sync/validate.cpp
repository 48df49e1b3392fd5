#include <sys/stat.h>

#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

#include "console/interrupt.h"
#include "console/run_end.h"
#include "console/status.h"
#include "input/csv_dialect.h"
#include "input/csv_reader.h"
#include "input/mandatory_fields.h"
#include "input/sku_set.h"
#include "sync/image_file.h"
#include "sync/image_processor.h"
#include "util/display_text.h"
#include "util/file_identity.h"

namespace orvelle::sync {
namespace {

using input::CsvReader;
using input::Dialect;
using input::MANDATORY_FIELDS;
using input::Row;
using input::SkuSet;
using util::FileIdentity;
namespace exit_status = console::exit_status;

// A dry run lists the faults of this many rows, then counts the rest.
constexpr std::size_t LISTED_FAULTY_ROWS = 1000;
// How often a long pass looks for Ctrl-C.
constexpr std::size_t INTERRUPT_CHECK_ROWS = 4096;

// Every fault that validation finds ends the run with the same status.
[[noreturn]] void stop(const std::string& message) {
  console::end_run(exit_status::fault, message);
}

std::string row_text(const Row& row) { return std::to_string(row.number); }

enum class ImageState { found, missing, not_a_file, too_large, empty, is_logfile, is_report };

// The files of the run that an image must not be.
struct RunFiles {
  std::optional<FileIdentity> logfile;
  std::optional<FileIdentity> report;
};

// One stat per row, following links: it tells whether something is there,
// what it is and how large. A path that cannot be examined counts as one
// where nothing exists.
ImageState examine_image(const std::string& path, const RunFiles& run_files) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return ImageState::missing;
  switch (image_fit(info)) {
    case ImageFit::fits:
      break;
    case ImageFit::not_a_file:
      return ImageState::not_a_file;
    case ImageFit::too_large:
      return ImageState::too_large;
    case ImageFit::empty:
      return ImageState::empty;
  }
  // The run would write its log over the image, then upload the log; or
  // write its report there, which the next run would upload.
  if (util::identity_of(info) == run_files.logfile) return ImageState::is_logfile;
  if (util::identity_of(info) == run_files.report) return ImageState::is_report;
  return ImageState::found;
}

// The message for an image that cannot be uploaded; empty when found.
std::string image_fault(const Row& row, const std::string& path, ImageState state) {
  if (state == ImageState::found) return {};
  const std::string shown = util::display_value(path);
  switch (state) {
    case ImageState::found:
      return {};
    case ImageState::missing:
      return "Image file does not exist: '" + shown + "'";
    case ImageState::not_a_file:
      return "Invalid row " + row_text(row) + ". Image path is not a regular file: '" + shown + "'";
    case ImageState::too_large:
      return "Image is too large, max size is 10mb: '" + shown + "'";
    case ImageState::empty:
      return "Image file is empty: '" + shown + "'";
    case ImageState::is_logfile:
      return "Invalid row " + row_text(row) + ". Image path is the logfile: '" + shown + "'";
    case ImageState::is_report:
      return "Invalid row " + row_text(row) + ". Image path is the report: '" + shown + "'";
  }
  return {};
}

// The faults of rows. A run stops at the first one that stops it, having
// reported the empty values before it; a dry run lists every fault of the
// first LISTED_FAULTY_ROWS faulty rows and counts the faulty rows after.
class RowFaults {
 public:
  explicit RowFaults(bool list_all) : list_all_(list_all) {}

  // A fault that ends a run at once.
  void stopping(const Row& row, const std::string& message) {
    if (!list_all_) stop(message);
    listed(row, message);
  }
  // A fault that a run reports and goes on past.
  void listed(const Row& row, const std::string& message) {
    if (row.number != last_row_) {
      last_row_ = row.number;
      ++rows_;
    }
    if (!list_all_ || rows_ <= LISTED_FAULTY_ROWS) console::print_error(message);
  }
  // Ends the run when a dry run found faults.
  void finish() const {
    if (!list_all_ || rows_ == 0) return;
    if (rows_ > LISTED_FAULTY_ROWS) {
      console::print_error(std::to_string(rows_ - LISTED_FAULTY_ROWS) +
                           " more rows are faulty; the first " +
                           std::to_string(LISTED_FAULTY_ROWS) + " are listed above.");
    }
    stop("Please correct the mistake(s) then re-upload.");
  }

 private:
  bool list_all_;
  std::size_t rows_ = 0;
  std::size_t last_row_ = 0;
};

}  // namespace

void ImageProcessor::validate() {
  vlog("Starting CSV validation");
  SkuSet seen;
  std::size_t mandatory_errors = 0;
  RowFaults faults(choices.dry_run);
  RunFiles run_files{util::identity_of_path(logfile), std::nullopt};
  if (choices.report) run_files.report = util::identity_of_path(*choices.report);

  const std::string& name = file.name();
  if (!name.ends_with(".csv")) stop(name + " is not a valid *.csv file.");

  try {
    vlog("checking first line of CSV file");
    // Found before reading: a pipe whose writer stalls would hold the run
    // in a read that Ctrl-C cannot end, only to fail at the move back.
    if (!file.can_move_back()) throw std::runtime_error("the input cannot be moved back");
    // Spreadsheet programs start their exports with a byte-order mark; it
    // is not part of the first name.
    file.rewind_past_byte_order_mark();
    const std::string first_line = input::read_first_line(file);
    const std::optional<Dialect> dialect = input::detect_dialect(first_line);
    if (!dialect) throw std::runtime_error("no delimiter in the first line");
    file.rewind_past_byte_order_mark();
    vlog("converting header of CSV file");
    reader =
        std::make_unique<CsvReader>(file, *dialect, CsvReader::BLOCK_SIZE, console::interrupted);
  } catch (...) {
    stop("Oops, could not read " + name + " as a valid *.csv file. Please check the file.");
  }

  // Faults of the input found from here on (a record that is not UTF-8 or
  // holds a NUL, a read error) carry their own message.
  try {
    vlog("Test header row");
    reader->read_header();
    bool header_complete = true;
    for (const std::string_view field : MANDATORY_FIELDS) {
      if (!reader->has_field(field)) {
        console::print_error("Mandatory field is missing in the CSV header: " + std::string(field));
        header_complete = false;
      }
    }
    if (!header_complete) throw console::RunEnd{exit_status::fault};

    vlog("testing all rows to match header and ensure SKU is unique");
    const std::size_t field_count = reader->field_names().size();
    Row row;
    std::string image_path;
    while (reader->next_row(row)) {
      checked_rows.add(row);
      const std::size_t i = row.number - 1;
      if (i % 1000 == 1) vlog("checking row " + std::to_string(i));
      if (row.number % INTERRUPT_CHECK_ROWS == 0) console::throw_if_interrupted();

      // A repeated name takes one entry of the mapping but one value of
      // the record: a spreadsheet's trailing empty names make no row
      // misfit.
      if (row.values > field_count) {
        // The values are not where the header says: nothing more to check.
        faults.stopping(row, "Invalid row " + row_text(row) +
                                 ". Make sure the values correspond to the header");
        continue;
      }
      // The image is examined before the SKU is looked up, though reported
      // after it: the stat call hides the SKU table's memory access, which
      // is the costliest step of a row otherwise.
      const SkuSet::Key sku_key = SkuSet::key_of(row.sku);
      seen.prefetch(sku_key);
      const bool has_image = !row.image.value_or("").empty();
      ImageState image = ImageState::found;
      if (has_image) {
        image_path.assign(prefix).append(*row.image);
        image = examine_image(image_path, run_files);
      }

      if (!seen.insert(sku_key)) {
        faults.stopping(row, "Invalid row " + row_text(row) + ". SKU " +
                                 util::display_value(row.sku.value_or("")) + " is a duplicate.");
      }
      const std::optional<std::string_view> values[] = {row.sku, row.image};
      for (std::size_t k = 0; k < MANDATORY_FIELDS.size(); ++k) {
        if (values[k].value_or("").empty()) {
          ++mandatory_errors;
          faults.listed(row, "Line " + row_text(row) + " contains empty value in " +
                                 std::string(MANDATORY_FIELDS[k]));
        }
      }
      if (has_image && image != ImageState::found) {
        faults.stopping(row, image_fault(row, image_path, image));
      }
    }
    vlog("done validating " + std::to_string(seen.size()) + " rows");
    faults.finish();
    if (mandatory_errors != 0) stop("Please correct the mistake(s) then re-upload.");
    file.rewind();
  } catch (const input::ReadCancelled&) {
    throw console::Aborted{};
  } catch (const std::exception& error) {
    stop(error.what());
  }
}

}  // namespace orvelle::sync
