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
#include "progress/progress_log.h"
#include "service/api_paths.h"
#include "service/kv_server.h"
#include "service/lookup_answer.h"
#include "sync/image_file.h"
#include "sync/image_processor.h"
#include "sync/row_outcomes.h"
#include "util/display_text.h"

namespace orvelle::sync {
namespace {

using input::PendingRows;
using input::Row;
using input::RowDigest;
using progress::LogFileError;
using progress::ProgressLog;
using service::LookupAnswer;
using Kind = LookupAnswer::Kind;
namespace exit_status = console::exit_status;

// One pass over the pending rows: a lookup, at most one upload and a log
// rewrite per row, in file order. Without a log (a dry run) it looks up
// only. Every row's end is told to outcomes.
class UploadLoop {
 public:
  // sign_in_again signs in anew with e-mail and password; empty when the
  // run signed in with a token, which cannot be renewed. log_failure: why a
  // flush to disk failed while a request waited.
  UploadLoop(const ImageProcessor& processor, service::KvServer& server, ProgressLog* log,
             const std::string& prefix, RowOutcomes& outcomes, std::function<void()> sign_in_again,
             const std::optional<std::string>& log_failure)
      : processor_(processor),
        server_(server),
        log_(log),
        prefix_(prefix),
        outcomes_(outcomes),
        sign_in_again_(std::move(sign_in_again)),
        log_failure_(log_failure) {}

  void run(const PendingRows& items) {
    console::ProgressBar bar("Syncing " + std::to_string(items.size()) + " images", items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
      console::throw_if_interrupted();
      try {
        if (log_ != nullptr) log_->flush_to_disk_if_due();
      } catch (const LogFileError& error) {
        console::end_run(exit_status::fault, error.what());
      }
      sync_row(i, std::string(items.sku(i)), items.image(i));
      bar.advance();
    }
    bar.finish();
  }

  // already_logged: the rows passed over because the log lists them.
  void print_summary(std::size_t already_logged) const {
    const std::string rule(71, '~');
    const std::size_t skipped =
        outcomes_.count(Outcome::not_found) + outcomes_.count(Outcome::lookup_failed);
    console::write_line(rule);
    console::print_success(std::to_string(outcomes_.count(Outcome::uploaded)) +
                           " Images where uploaded on the system.");
    if (skipped != 0) {
      console::print_error(std::to_string(skipped) +
                           " Images where skipped because the SKU could not be retrieved.");
    }
    print_already_logged(already_logged);
    if (outcomes_.count(Outcome::upload_failed) != 0) {
      console::print_error(std::to_string(outcomes_.count(Outcome::upload_failed)) +
                           " Images could not be uploaded.");
    }
    console::write_line(rule);
  }

  // What a run would have done: uploads, lookups that failed, products not
  // found.
  void print_dry_run_summary(std::size_t already_logged) const {
    const std::string rule(71, '~');
    console::write_line(rule);
    console::print_success(std::to_string(outcomes_.count(Outcome::would_upload)) +
                           " Images would be uploaded on the system.");
    console::write_line(std::to_string(outcomes_.count(Outcome::no_permission) +
                                       outcomes_.count(Outcome::lookup_failed)) +
                        " Images would be skipped because the product lookup failed.");
    console::write_line(std::to_string(outcomes_.count(Outcome::not_found)) +
                        " Images would be skipped because the SKU was not found.");
    print_already_logged(already_logged);
    console::write_line(rule);
  }

 private:
  static void print_already_logged(std::size_t already_logged) {
    if (already_logged == 0) return;
    console::print_success(std::to_string(already_logged) + " Images were already in the logfile.");
  }

  // Messages and traces quote the SKU, the image and the id as
  // util::display_value shows them; the requests, the log and the report get
  // them whole.
  void sync_row(std::size_t row, const std::string& sku, std::string_view image) {
    const std::string shown_sku = util::display_value(sku);
    processor_.vlog("Retrieving product ID for SKU " + shown_sku);
    const std::optional<std::string> product_id = look_up(row, sku, shown_sku);
    if (!product_id) return;

    processor_.vlog("Retrieved product ID was " + util::display_value(*product_id));
    const std::string path = prefix_ + std::string(image);
    if (log_ == nullptr) {
      console::write_line("Would upload image " + util::display_value(path) + " for SKU " +
                          shown_sku);
      outcomes_.finish(row, Outcome::would_upload);
      return;
    }
    processor_.vlog("Syncing image " + util::display_value(image) + " for product " + shown_sku);
    const std::string failure = upload(*product_id, path, image);
    if (!failure.empty()) {
      console::print_error("Could not upload image " + util::display_value(path) + " for SKU " +
                           shown_sku + ": " + util::escape_for_display(failure));
      outcomes_.finish(row, Outcome::upload_failed, failure);
      return;
    }
    // Recorded before anything is printed: a write to standard output that
    // fails ends the run, and the upload must be in the log by then.
    try {
      log_->record(sku);
    } catch (const LogFileError& error) {
      // Going on would upload images that no log remembers.
      console::end_run(exit_status::fault, error.what());
    }
    outcomes_.finish(row, Outcome::uploaded);
    processor_.vlog("Uploaded image " + util::display_value(path) + " for SKU " + shown_sku);
  }

  // The product id for sku, or nothing when the row is to be skipped (the
  // reason already reported).
  std::optional<std::string> look_up(std::size_t row, const std::string& sku,
                                     const std::string& shown_sku) {
    service::Response response;
    LookupAnswer answer{Kind::went_wrong, {}};
    // Why an answer could not be used, which says more than its status.
    std::string unusable;
    try {
      for (;;) {
        response = server_.get(service::PRODUCTS_PATH, {{std::string(service::SKU_FILTER), sku}});
        if (!session_renewed(response.status, "the lookup")) break;
      }
      answer = service::classify_lookup(response.status, response.body, sku);
      // "Could not find" already says the service answered 200; a failed
      // lookup's trace names the status, which the messages leave out.
      if (answer.kind == Kind::went_wrong || answer.kind == Kind::no_permission) {
        processor_.vlog("The lookup of SKU " + shown_sku + " was answered with HTTP " +
                        std::to_string(response.status));
      }
    } catch (const service::ServiceError& error) {
      // An answer that could not be used is this row's fault, not the run's.
      if (error.failure() != service::Failure::unusable) stop_for(error);
      processor_.vlog(error.what());
      unusable = error.what();
    }
    switch (answer.kind) {
      case Kind::found:
        return std::move(answer.product_id);
      case Kind::not_found:
        console::print_error("Could not find product with SKU " + shown_sku);
        outcomes_.finish(row, Outcome::not_found, "the service has no product with this SKU");
        break;
      case Kind::no_permission:
        console::print_error("You do not have permission to edit/view products.");
        outcomes_.finish(row, Outcome::no_permission,
                         lookup_detail(response.status, response.body));
        break;
      case Kind::went_wrong:
        console::print_error("Something went wrong while retrieving product ID for SKU " +
                             shown_sku);
        console::print_error("Skipping SKU " + shown_sku);
        outcomes_.finish(
            row, Outcome::lookup_failed,
            unusable.empty() ? lookup_detail(response.status, response.body) : unusable);
        break;
    }
    return std::nullopt;
  }

  // Sends the image file; returns why it failed, empty when stored. The
  // file is open only around the call; one that cannot be sent any more is
  // not sent at all.
  std::string upload(const std::string& product_id, const std::string& path,
                     std::string_view image) {
    const ImageFile content(path);
    if (content.get() == nullptr) return content.failure();
    try {
      server_.patch_multipart(service::product_path(product_id),
                              {{"image", std::string(image), content.get()}});
    } catch (const service::ServiceError& error) {
      if (error.failure() == service::Failure::unreachable ||
          error.failure() == service::Failure::cancelled) {
        stop_for(error);
      }
      // Sent again from a file opened anew; a second 401 ends the run.
      if (session_renewed(error.failure() == service::Failure::status ? error.status() : 0,
                          "the upload")) {
        return upload(product_id, path, image);
      }
      return error.what();
    }
    renewed_in_streak_ = false;  // a streak of 401 answers ends at any other
    return {};
  }

  // Whether the request is to be made again: its answer's status, 401,
  // said the session had ended, and it was renewed. A run signed in with
  // e-mail and password signs in once more per streak of 401 answers; with
  // a token, or when that does not help, the run ends as when the service
  // is lost.
  bool session_renewed(long status, std::string_view request) {
    if (status != 401) {
      renewed_in_streak_ = false;
      return false;
    }
    const std::string answered = "the service answered HTTP 401 to " + std::string(request);
    if (!sign_in_again_) stop_for_session(answered);
    if (renewed_in_streak_) stop_for_session(answered + ", also after signing in again");
    renewed_in_streak_ = true;
    try {
      sign_in_again_();
    } catch (const service::ServiceError& error) {
      if (error.failure() == service::Failure::unreachable ||
          error.failure() == service::Failure::cancelled) {
        stop_for(error);
      }
      stop_for_session(answered + ", and signing in again failed: " + error.what());
    }
    return true;
  }

  // Ends the run when the service is gone: what was recorded stays
  // recorded, and the user is told how to go on from there.
  [[noreturn]] void stop_for(const service::ServiceError& error) const {
    // A flush to disk while the request waited failed, and stopped it.
    if (log_failure_) console::end_run(exit_status::fault, *log_failure_);
    if (error.failure() == service::Failure::cancelled) throw console::Aborted{};
    outcomes_.stopped(std::string("the service could not be reached: ") + error.what());
    stop_with(std::string("Could not reach the service: ") + error.what());
  }
  [[noreturn]] void stop_for_session(const std::string& why) const {
    outcomes_.stopped("the service no longer accepts the session: " + why);
    stop_with("The service no longer accepts the session: " + why);
  }
  [[noreturn]] void stop_with(const std::string& reason) const {
    if (log_ == nullptr) console::end_run(exit_status::service, reason + ".");
    console::end_run(exit_status::service, reason + ". Every upload so far is recorded in " +
                                               log_->path() +
                                               "; run again and answer \"r\" to resume.");
  }

  const ImageProcessor& processor_;
  service::KvServer& server_;
  ProgressLog* log_;
  const std::string& prefix_;
  RowOutcomes& outcomes_;
  std::function<void()> sign_in_again_;
  bool renewed_in_streak_ = false;
  const std::optional<std::string>& log_failure_;
};

}  // namespace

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
  UploadLoop loop(*this, *server, log, prefix, outcomes, std::move(sign_in_again), log_failure);
  // Only while the loop runs: the log is closed after it.
  struct LogToFlush {
    ImageProcessor& processor;
    ~LogToFlush() { processor.log_to_flush = nullptr; }
  } log_to_flush_for_the_loop{*this};
  log_to_flush = log;
  try {
    loop.run(items);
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
  if (log != nullptr) {
    loop.print_summary(already_logged);
  } else {
    loop.print_dry_run_summary(already_logged);
  }
  write_report(items, outcomes);
  if (outcomes.any_failed()) throw console::RunEnd{exit_status::rows_failed};
}

}  // namespace orvelle::sync
