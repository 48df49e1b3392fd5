#include <functional>
#include <optional>
#include <string>

#include "console/interrupt.h"
#include "console/output.h"
#include "console/progress_bar.h"
#include "console/run_end.h"
#include "console/status.h"
#include "input/csv_reader.h"
#include "input/pending_rows.h"
#include "input/row_digest.h"
#include "input/row_finder.h"
#include "progress/progress_log.h"
#include "service/api_paths.h"
#include "service/kv_server.h"
#include "sync/concurrent_upload_loop.h"
#include "sync/image_file.h"
#include "sync/image_processor.h"
#include "sync/row_outcomes.h"
#include "sync/row_steps.h"

namespace orvelle::sync {
namespace {

using input::PendingRows;
using input::Row;
using input::RowDigest;
using progress::LogFileError;
using progress::ProgressLog;
namespace exit_status = console::exit_status;

// One pass over the pending rows: a lookup, at most one upload and a log
// rewrite per row, in file order. Without a log (a dry run) it looks up
// only. Each step of a row, its end told to the outcomes too, is RowSteps'.
class UploadLoop {
 public:
  UploadLoop(service::KvServer& server, RowSteps& steps) : server_(server), steps_(steps) {}

  void run(const PendingRows& items) {
    console::ProgressBar bar("Syncing " + std::to_string(items.size()) + " images", items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
      console::throw_if_interrupted();
      steps_.flush_log_if_due();
      sync_row(i, std::string(items.sku(i)), items.image(i));
      bar.advance();
    }
    bar.finish();
  }

 private:
  void sync_row(std::size_t row, const std::string& sku, std::string_view image) {
    const service::QueryParams query = steps_.looking_up(sku);
    service::Response response;
    try {
      for (;;) {
        const std::size_t session = steps_.session();
        response = server_.get(service::PRODUCTS_PATH, query);
        if (!steps_.session_renewed(response.status, "the lookup", session)) break;
      }
    } catch (const service::ServiceError& error) {
      if (error.failure() != service::Failure::unusable) steps_.stop_for(error);
      steps_.lookup_unusable(row, sku, error);
      return;
    }
    const std::optional<std::string> product_id = steps_.product_to_upload(row, sku, response);
    if (!product_id) return;

    const std::optional<std::string> path = steps_.uploading(row, sku, image, *product_id);
    if (!path) return;
    const std::string failure = upload(*product_id, *path, image);
    if (!failure.empty()) {
      steps_.upload_failed(row, *path, sku, failure);
      return;
    }
    steps_.uploaded(row, *path, sku);
  }

  // Sends the image file; returns why it failed, empty when stored. The
  // file is open only around the call; one that cannot be sent any more is
  // not sent at all.
  std::string upload(const std::string& product_id, const std::string& path,
                     std::string_view image) {
    const ImageFile content(path);
    if (content.get() == nullptr) return content.failure();
    const std::size_t session = steps_.session();
    try {
      server_.patch_multipart(service::product_path(product_id),
                              {RowSteps::image_part(image, content.get())});
    } catch (const service::ServiceError& error) {
      if (RowSteps::ends_run(error)) steps_.stop_for(error);
      // Sent again from a file opened anew; a second 401 ends the run.
      if (steps_.session_renewed(RowSteps::status_of(error), "the upload", session)) {
        return upload(product_id, path, image);
      }
      return error.what();
    }
    steps_.session_renewed(200, "the upload", session);  // a streak of 401 answers ends
    return {};
  }

  service::KvServer& server_;
  RowSteps& steps_;
};

}  // namespace

void ImageProcessor::upload_pending_rows(const progress::LogData& logged, ProgressLog* log) {
  // Kept as row numbers and read again as the loop reaches them: the
  // values of ten million rows would take more memory than the rest of
  // the run.
  PendingRows items(file, *reader);
  items.reserve(checked_rows.rows());
  RowDigest read_rows;
  std::size_t already_logged = 0;
  try {
    reader->restart_after_header();
    left_out.start_pass(choices.report.has_value(), prefix);
    Row row;
    while (reader->next_row(row)) {
      read_rows.add(row);
      items.passed(row);
      if (left_out.pass_over(row, items.size())) continue;
      const std::string_view sku = row.sku.value_or("");
      if (logged.is_posted(sku)) {
        ++already_logged;
      } else {
        items.add_row(row);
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
    if (choices.jobs > 1) {
      upload_side_by_side(*this, *server, steps, items, choices.jobs);
    } else {
      UploadLoop(*server, steps).run(items);
    }
    if (log != nullptr) log->close();
  } catch (const LogFileError& error) {
    console::print_error(error.what());
    write_report_on_the_way_out(items, outcomes);
    throw console::RunEnd{exit_status::fault};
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
  write_report(items, outcomes);
  if (outcomes.any_failed() || !left_out.empty()) throw console::RunEnd{exit_status::rows_failed};
}

}  // namespace orvelle::sync
