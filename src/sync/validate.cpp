#include <sys/stat.h>

#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "console/interrupt.h"
#include "console/output.h"
#include "console/run_end.h"
#include "console/status.h"
#include "input/csv_dialect.h"
#include "input/csv_reader.h"
#include "input/mandatory_fields.h"
#include "input/row_finder.h"
#include "input/sku_set.h"
#include "sync/events_file.h"
#include "sync/file_fault_explanations.h"
#include "sync/image_file.h"
#include "sync/image_processor.h"
#include "sync/left_out_rows.h"
#include "sync/row_faults.h"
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

// The files of the run that an image must not be.
struct RunFiles {
  std::optional<FileIdentity> logfile;
  std::optional<FileIdentity> report;
  std::optional<FileIdentity> events;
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
  // write its report or its events there, which the next run would upload.
  if (util::identity_of(info) == run_files.logfile) return ImageState::is_logfile;
  if (util::identity_of(info) == run_files.report) return ImageState::is_report;
  if (util::identity_of(info) == run_files.events) return ImageState::is_events;
  return ImageState::found;
}

// A stop for faulty rows, which --dry-run would list whole and --keep-going
// would get past; a fault of the file itself stops either of them too, so
// it says nothing of them.
[[noreturn]] void stop_for_rows(const std::string& message) {
  console::print_error(message);
  console::write_error_line(
      "--dry-run lists every faulty row; --keep-going leaves them out and uploads the others.");
  throw console::RunEnd{exit_status::fault};
}

// Lists faulty rows as a dry run shows them: every message of the first
// LISTED_FAULTY_ROWS faulty rows, then how many more rows are faulty.
class FaultyRowListing {
 public:
  // left_out: the rows listed are left out and the run goes on without
  // them, so --quiet leaves their messages out.
  explicit FaultyRowListing(bool left_out = false) : left_out_(left_out) {}
  // Counts a faulty row, and lists its messages while it is one of the
  // first: only those are worth the making.
  void list(std::size_t row_number, std::optional<std::string_view> sku,
            std::string_view image_path, const RowFaults& faults) {
    if (++rows_ > LISTED_FAULTY_ROWS) return;
    for (const FaultMessage& message : fault_messages(row_number, sku, image_path, faults)) {
      if (left_out_) {
        console::print_row_error(message.text);
      } else {
        console::print_error(message.text);
      }
    }
  }
  std::size_t rows() const { return rows_; }
  // Tells how many faulty rows were not listed, if any.
  void finish() const {
    if (rows_ <= LISTED_FAULTY_ROWS) return;
    const std::string more = std::to_string(rows_ - LISTED_FAULTY_ROWS) +
                             " more rows are faulty; the first " +
                             std::to_string(LISTED_FAULTY_ROWS) + " are listed above.";
    if (left_out_) {
      console::print_row_error(more);
    } else {
      console::print_error(more);
    }
  }

 private:
  bool left_out_;
  std::size_t rows_ = 0;
};

// A second pass for a run that keeps going, once the first has found faults:
// lists the faulty rows in file order, as a dry run lists them, and marks
// the first row of every SKU that a later row repeats, which only that later
// row showed to be faulty: which of the rows' images is meant cannot be
// known.
void list_left_out_rows(CsvReader& reader, LeftOutRows& left_out, const SkuSet& seen,
                        const std::string& prefix) {
  FaultyRowListing listing(true);
  left_out.rewind();
  reader.restart_after_header();
  Row row;
  std::string image_path;
  while (reader.next_row(row)) {
    if (row.number % INTERRUPT_CHECK_ROWS == 0) console::throw_if_interrupted();
    RowFaults faults = left_out.faults_of(row.number);
    if (!faults.misfit && !faults.duplicate_sku && seen.any_repeated() &&
        seen.first_of_repeated(seen.key_of(row.sku), row.number)) {
      faults.duplicate_sku = true;
      left_out.mark(row.number, faults);
    }
    if (!faults.any()) continue;
    image_path.assign(prefix).append(row.image.value_or(""));
    listing.list(row.number, row.sku, image_path, faults);
  }
  listing.finish();
  left_out.settle();
}

}  // namespace

void ImageProcessor::validate() {
  vlog("Starting CSV validation");
  std::size_t mandatory_errors = 0;
  FaultyRowListing listing;
  RunFiles run_files{util::identity_of_path(logfile), std::nullopt, std::nullopt};
  if (choices.report) run_files.report = util::identity_of_path(*choices.report);
  if (choices.events != nullptr) run_files.events = choices.events->identity();

  const std::string& name = file.name();
  if (!name.ends_with(".csv")) stop(name + " is not a valid *.csv file.");

  std::optional<std::string> first_line;
  try {
    vlog("checking first line of CSV file");
    // Found before reading: a pipe whose writer stalls would hold the run
    // in a read that Ctrl-C cannot end, only to fail at the move back.
    if (!file.can_move_back()) throw std::runtime_error("the input cannot be moved back");
    // Spreadsheet programs start their exports with a byte-order mark; it
    // is not part of the first name.
    file.rewind_past_byte_order_mark();
    first_line = input::read_first_line(file);
    const std::optional<Dialect> dialect = input::detect_dialect(*first_line);
    if (!dialect) throw std::runtime_error("no delimiter in the first line");
    file.rewind_past_byte_order_mark();
    vlog("converting header of CSV file");
    reader =
        std::make_unique<CsvReader>(file, *dialect, CsvReader::BLOCK_SIZE, console::interrupted);
  } catch (...) {
    console::print_error("Oops, could not read " + name +
                         " as a valid *.csv file. Please check the file.");
    if (choices.dry_run) explain_unreadable_start(file, first_line);
    throw console::RunEnd{exit_status::fault};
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
    if (!header_complete) {
      if (choices.dry_run) explain_missing_columns(reader->field_names());
      throw console::RunEnd{exit_status::fault};
    }

    vlog("testing all rows to match header and ensure SKU is unique");
    const std::size_t field_count = reader->field_names().size();
    // The set keeps no SKU's bytes: where two hashes agree, the finder
    // reads the earlier row's SKU again.
    input::RowFinder earlier_rows(file, *reader);
    SkuSet seen([&earlier_rows](std::size_t number) { return earlier_rows.find(number).sku; });
    Row row;
    std::string image_path;
    while (reader->next_row(row)) {
      checked_rows.add(row);
      earlier_rows.passed(row);
      const std::size_t i = row.number - 1;
      if (i % 1000 == 1) vlog("checking row " + std::to_string(i));
      if (row.number % INTERRUPT_CHECK_ROWS == 0) console::throw_if_interrupted();

      RowFaults faults;
      // A repeated name takes one entry of the mapping but one value of
      // the record: a spreadsheet's trailing empty names make no row
      // misfit.
      if (row.values > field_count) {
        faults.misfit = true;
      } else {
        // The image is examined before the SKU is looked up, though
        // reported after it: the stat call hides the SKU table's memory
        // access, which is the costliest step of a row otherwise.
        const SkuSet::Key sku_key = seen.key_of(row.sku);
        seen.prefetch(sku_key);
        if (!row.image.value_or("").empty()) {
          image_path.assign(prefix).append(*row.image);
          faults.image = examine_image(image_path, run_files);
        }
        faults.duplicate_sku = !seen.insert(sku_key, row.number);
        faults.empty_sku = row.sku.value_or("").empty();
        faults.empty_image = row.image.value_or("").empty();
      }
      if (!faults.any()) continue;

      if (choices.keep_going) {
        // Leaving the row out would not keep the log, the report or the
        // events from being written over its image.
        if (faults.image == ImageState::is_logfile || faults.image == ImageState::is_report ||
            faults.image == ImageState::is_events) {
          stop(fault_messages(row.number, row.sku, image_path, faults).back().text);
        }
        left_out.add(row.number, faults);
        continue;
      }
      if (choices.dry_run) {
        listing.list(row.number, row.sku, image_path, faults);
        continue;
      }
      for (const FaultMessage& message : fault_messages(row.number, row.sku, image_path, faults)) {
        if (message.stops) stop_for_rows(message.text);
        // Only an empty value goes on; the run stops for them after the pass.
        console::print_error(message.text);
        ++mandatory_errors;
      }
    }
    vlog("done validating " + std::to_string(seen.size()) + " rows");
    if (choices.keep_going) {
      if (!left_out.empty()) list_left_out_rows(*reader, left_out, seen, prefix);
    } else {
      listing.finish();
      if (listing.rows() != 0 || mandatory_errors != 0) {
        stop_for_rows("Please correct the mistake(s) then re-upload.");
      }
    }
    file.rewind();
  } catch (const input::ReadCancelled&) {
    throw console::Aborted{};
  } catch (const input::CsvError& error) {
    console::print_error(error.what());
    if (choices.dry_run && error.kind() == input::CsvError::Kind::not_utf8) explain_not_utf8(file);
    throw console::RunEnd{exit_status::fault};
  } catch (const std::exception& error) {
    stop(error.what());
  }
}

}  // namespace orvelle::sync
