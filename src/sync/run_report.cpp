/*
 * Produces a run's report in two steps: open_report creates the ReportFile when a report was
 * chosen, and write_report later fills it from the rows and their outcomes. A null report means
 * none was asked for. A failure in either step ends the run with the fault status, unless the run
 * is already ending for another reason, which then stands.
 */
#include <string>

#include "console/exit_status.h"
#include "console/output.h"
#include "console/run_end.h"
#include "console/status.h"
#include "input/pending_rows.h"
#include "input/row_finder.h"
#include "sync/image_processor.h"
#include "sync/report_file.h"
#include "sync/row_outcomes.h"
#include "util/display_text.h"

namespace orvelle::sync {
namespace {

std::string rows_text(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " row" : " rows");
}

}  // namespace

void ImageProcessor::open_report() {
  if (!choices.report) return;
  try {
    report = std::make_unique<ReportFile>(*choices.report, choices.written_files);
  } catch (const ReportError& error) {
    console::end_run(console::exit_status::fault, error.what());
  }
}

void ImageProcessor::write_report(const input::PendingRows& rows, const RowOutcomes& outcomes) {
  if (!report) return;
  try {
    const std::size_t written = report->write(rows, outcomes, left_out);
    console::write_line("The report " + util::escape_for_display(report->path()) + " holds " +
                        rows_text(written) + ".");
  } catch (const ReportError& error) {
    console::end_run(console::exit_status::fault, error.what());
  } catch (const input::InputChanged& error) {
    // Row values are read again from the input while the report is written, so a changed input can
    // stop it here.
    console::end_run(console::exit_status::fault,
                     "The report " + util::escape_for_display(report->path()) +
                         " was not written: " + error.what());
  }
}

// Called before upload_pending_rows throws or rethrows its own ending, which a RunEnd from here
// would otherwise replace.
void ImageProcessor::write_report_on_the_way_out(const input::PendingRows& rows,
                                                 const RowOutcomes& outcomes) {
  try {
    write_report(rows, outcomes);
  } catch (const console::RunEnd&) {
    // Reported already; what ended the run decides how it ends.
  }
}

}  // namespace orvelle::sync
