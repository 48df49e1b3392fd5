#include <functional>
#include <optional>
#include <string>

#include "console/interrupt.h"
#include "console/run_end.h"
#include "console/status.h"
#include "input/csv_reader.h"
#include "input/pending_rows.h"
#include "input/row_digest.h"
#include "input/row_finder.h"
#include "progress/progress_log.h"
#include "service/kv_server.h"
#include "sync/events_file.h"
#include "sync/image_processor.h"
#include "sync/resume_hint.h"
#include "sync/row_events.h"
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

namespace {

// Ends a run that stopped at its time limit, as a part of the whole that a
// run that resumes goes on from.
[[noreturn]] void end_at_time_limit(std::size_t not_started, const ProgressLog* log) {
  const std::string rows = std::to_string(not_started) + (not_started == 1 ? " row" : " rows");
  if (log == nullptr) {
    console::end_run(exit_status::time_limit,
                     "The dry run stopped at its time limit: " + rows + " not looked up.");
  }
  console::end_run(exit_status::time_limit, "The run stopped at its time limit: " + rows +
                                                " not started. " + hint_after_stop(*log));
}

}  // namespace

void ImageProcessor::upload_pending_rows(const progress::LogData& logged, ProgressLog* log) {
  // Kept as row numbers and read again as the loop reaches them: the
  // values of ten million rows would take more memory than the rest of
  // the run.
  PendingRows items(file, *reader);
  RowDigest read_rows;
  std::size_t already_logged = 0;
  std::size_t pending_sku_bytes = 0;
  try {
    reader->restart_after_header();
    left_out.start_pass(choices.report.has_value(), prefix);
    // Whether a row's SKU is in the log is asked a row late, once its slot
    // in the log's index has come from memory while the next row was read:
    // ten million rows' looks take 1.5 s so, where they took 2.6.
    struct Undecided {
      std::size_t number = 0;
      std::string sku;
      bool waiting = false;
    } undecided;
    const auto decide = [&] {
      if (!undecided.waiting) return;
      undecided.waiting = false;
      if (logged.is_posted(undecided.sku)) {
        ++already_logged;
      } else {
        items.add_row(undecided.number);
        pending_sku_bytes += undecided.sku.size();
      }
    };
    Row row;
    while (reader->next_row(row)) {
      read_rows.add(row);
      items.passed(row);
      const std::string_view sku = row.sku.value_or("");
      logged.prefetch(sku);
      decide();
      if (left_out.pass_over(row, items.size())) {
        if (choices.events != nullptr) {
          // Rows left out are rows the run handles, each in its place.
          const std::string detail = left_out.passed_over_detail(row);
          choices.events->row({row.number,
                               row.sku.value_or(""),
                               row.image.value_or(""),
                               Outcome::invalid,
                               {},
                               0,
                               0,
                               0,
                               detail});
        }
        continue;
      }
      undecided.number = row.number;
      undecided.sku.assign(sku);
      undecided.waiting = true;
    }
    decide();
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

  if (choices.events != nullptr) choices.events->rows_to_handle(items.size(), already_logged);
  if (log != nullptr) log->make_room(items.size(), pending_sku_bytes);
  RowOutcomes outcomes(items.size());
  std::function<void()> sign_in_again;
  if (!token || token->empty()) {
    sign_in_again = [this] {
      vlog("Signing in again with credentials " + user.value_or(""));
      server->login(user.value_or(""), password.value_or(""));
    };
  }
  RowSteps steps(*this, log, prefix, outcomes, std::move(sign_in_again), log_failure);
  steps.show_stats_every(choices.stats);
  std::optional<RowEvents> row_events;
  if (choices.events != nullptr) {
    row_events.emplace(*choices.events, items);
    outcomes.on_finish([&row_events](std::size_t row, Outcome outcome, const std::string& detail) {
      row_events->ended(row, outcome, detail);
    });
    steps.tell_events(&*row_events);
  }
  // Only while the loop runs: the log is closed after it.
  struct LogToFlush {
    ImageProcessor& processor;
    ~LogToFlush() { processor.log_to_flush = nullptr; }
  } log_to_flush_for_the_loop{*this};
  log_to_flush = log;
  bool time_limit_reached = false;
  try {
    time_limit_reached = sync_rows(*this, *server, steps, items, choices.jobs, choices.stop_at);
    if (log != nullptr) log->close();
  } catch (const LogFileError& error) {
    console::print_error(error.what());
    write_report_on_the_way_out(items, outcomes);
    throw console::RunEnd{exit_status::fault};
  } catch (const EventsError& error) {
    // Going on would handle rows that no event records.
    console::print_error(error.what());
    write_report_on_the_way_out(items, outcomes);
    throw console::RunEnd{exit_status::fault, error.what()};
  } catch (const input::InputChanged& error) {
    // What is uploaded is in the log; the rows after it cannot be read for
    // a report any more than for an upload.
    console::end_run(exit_status::fault,
                     std::string(error.what()) + " Run again to check it anew.");
  } catch (...) {
    if (console::interrupted()) outcomes.stopped("the run was interrupted");
    write_report_on_the_way_out(items, outcomes);
    throw;
  }
  steps.print_summary(already_logged, left_out.size());
  if (time_limit_reached) outcomes.stopped("the run reached its time limit");
  write_report(items, outcomes);
  if (choices.events != nullptr) choices.events->went_through();
  if (time_limit_reached) end_at_time_limit(outcomes.count(Outcome::not_reached), log);
  if (outcomes.any_failed() || !left_out.empty()) throw console::RunEnd{exit_status::rows_failed};
}

}  // namespace orvelle::sync
