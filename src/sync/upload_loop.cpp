#include <functional>
#include <optional>
#include <string>

#include "console/interrupt.h"
#include "console/run_end.h"
#include "console/status.h"
#include "input/csv_reader.h"
#include "input/pending_rows.h"
#include "input/row_digest.h"
#include "progress/progress_log.h"
#include "service/kv_server.h"
#include "sync/image_processor.h"
#include "sync/row_loop.h"
#include "sync/row_outcomes.h"
#include "sync/row_steps.h"

namespace orvelle::sync {

using input::PendingRows;
using input::Row;
using input::RowDigest;
using progress::LogFileError;
using progress::ProgressLog;
namespace exit_status = console::exit_status;

void ImageProcessor::upload_pending_rows(const progress::LogData& logged, ProgressLog* log) {
  PendingRows items;
  RowDigest read_rows;
  std::size_t already_logged = 0;
  try {
    reader->restart_after_header();
    Row row;
    while (reader->next_row(row)) {
      read_rows.add(row);
      const std::string_view sku = row.sku.value_or("");
      if (logged.is_posted(sku)) {
        ++already_logged;
      } else {
        items.add(sku, row.image.value_or(""));
      }
    }
  } catch (const input::ReadCancelled&) {
    throw console::Aborted{};
  } catch (const std::runtime_error& error) {
    console::end_run(exit_status::fault, error.what());
  }
  // Rows edited in since validation were never checked: a duplicate SKU, an
  // image too large or missing would be sent as they are.
  if (!(read_rows == checked_rows)) {
    console::end_run(exit_status::fault,
                     "The input file " + file.name() +
                         " changed after it was checked; nothing was uploaded. Run again to "
                         "check it anew.");
  }

  RowOutcomes outcomes(items.size());
  std::function<void()> sign_in_again;
  if (!token || token->empty()) {
    sign_in_again = [this] {
      vlog("Signing in again with credentials " + user.value_or(""));
      server->login(user.value_or(""), password.value_or(""));
    };
  }
  RowSteps steps(*this, log, prefix, outcomes, std::move(sign_in_again), log_failure);
  // Only while the loop runs: the log is closed after it.
  struct LogToFlush {
    ImageProcessor& processor;
    ~LogToFlush() { processor.log_to_flush = nullptr; }
  } log_to_flush_for_the_loop{*this};
  log_to_flush = log;
  try {
    sync_rows(*this, *server, steps, items, choices.jobs);
    if (log != nullptr) log->close();
  } catch (const LogFileError& error) {
    console::print_error(error.what());
    write_report_on_the_way_out(items, outcomes);
    throw console::RunEnd{exit_status::fault};
  } catch (...) {
    if (console::interrupted()) outcomes.stopped("the run was interrupted");
    write_report_on_the_way_out(items, outcomes);
    throw;
  }
  steps.print_summary(already_logged);
  write_report(items, outcomes);
  if (outcomes.any_failed()) throw console::RunEnd{exit_status::rows_failed};
}

}  // namespace orvelle::sync
