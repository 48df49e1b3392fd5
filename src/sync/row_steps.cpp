/*
 * Carries out what the row loop decides for each row: it words the messages, turns service answers
 * into outcomes, writes the log and ends the run when it cannot go on. A row passes through
 * looking_up, product_to_upload and uploading, then uploaded or upload_failed, and the step at
 * which it ends calls finish on the shared outcomes. A null log marks a dry run, in which a row
 * ends before its upload. The stop functions do not return, and they set the stop reason first, so
 * that unfinished rows can say why they were not reached.
 */
#include "sync/row_steps.h"

#include <ctime>

#include "console/output.h"
#include "console/run_end.h"
#include "console/stats_line.h"
#include "console/status.h"
#include "progress/progress_log.h"
#include "service/api_paths.h"
#include "service/lookup_answer.h"
#include "sync/image_processor.h"
#include "sync/resume_hint.h"
#include "sync/row_events.h"
#include "sync/row_outcomes.h"
#include "util/display_text.h"

namespace orvelle::sync {
namespace {

using progress::LogFileError;
using service::LookupAnswer;
using Kind = LookupAnswer::Kind;
namespace exit_status = console::exit_status;

void print_already_logged(std::size_t already_logged) {
  if (already_logged == 0) return;
  console::print_success(std::to_string(already_logged) + " Images were already in the logfile.");
}

void print_left_out(std::size_t left_out) {
  if (left_out == 0) return;
  console::print_error(std::to_string(left_out) + " rows were left out because they are faulty.");
}

void print_run_counts(const RowOutcomes& outcomes, std::size_t already_logged) {
  console::print_success(std::to_string(outcomes.count(Outcome::uploaded)) +
                         " Images where uploaded on the system.");
  // A real run adds not_found and lookup_failed into one line, printed only when it is not zero: 3
  // not found and 2 failed lookups read as 5 skipped.
  const std::size_t skipped =
      outcomes.count(Outcome::not_found) + outcomes.count(Outcome::lookup_failed);
  if (skipped != 0) {
    console::print_error(std::to_string(skipped) +
                         " Images where skipped because the SKU could not be retrieved.");
  }
  print_already_logged(already_logged);
  if (outcomes.count(Outcome::upload_failed) != 0) {
    console::print_error(std::to_string(outcomes.count(Outcome::upload_failed)) +
                         " Images could not be uploaded.");
  }
}

// What a run would have done: uploads, lookups that failed, products not
// found.
void print_dry_run_counts(const RowOutcomes& outcomes, std::size_t already_logged) {
  // Unlike after a real run, products not found have their own line here, apart from lookups that
  // failed, and these three lines appear even when their count is zero.
  console::print_success(std::to_string(outcomes.count(Outcome::would_upload)) +
                         " Images would be uploaded on the system.");
  console::write_line(std::to_string(outcomes.count(Outcome::no_permission) +
                                     outcomes.count(Outcome::lookup_failed)) +
                      " Images would be skipped because the product lookup failed.");
  console::write_line(std::to_string(outcomes.count(Outcome::not_found)) +
                      " Images would be skipped because the SKU was not found.");
  print_already_logged(already_logged);
}

}  // namespace

RowSteps::RowSteps(const ImageProcessor& processor, progress::ProgressLog* log,
                   const std::string& prefix, RowOutcomes& outcomes,
                   std::function<void()> sign_in_again,
                   const std::optional<std::string>& log_failure)
    : processor_(processor),
      log_(log),
      prefix_(prefix),
      outcomes_(outcomes),
      sign_in_again_(std::move(sign_in_again)),
      log_failure_(log_failure) {}

// Called once per row, when it starts. The loop keeps the returned query and reuses it when a
// lookup is sent again after a 401, so the started event is not repeated.
service::QueryParams RowSteps::looking_up(std::size_t row, const std::string& sku) const {
  if (events_ != nullptr) events_->started(row, sku);
  processor_.vlog("Retrieving product ID for SKU " + util::display_value(sku));
  return {{std::string(service::SKU_FILTER), sku}};
}

// Runs for each request that finishes, also one answered 401 that is about to be sent again, so
// one row can report several lookups or uploads.
void RowSteps::request_done(std::size_t row, bool upload, const service::Finished& finished) const {
  if (events_ != nullptr) {
    events_->request_done(row, upload, finished.tries, finished.bytes_sent);
  }
}

// Either returns the product id and leaves the row open, or finishes the row and returns nothing;
// the caller must not finish it again. A 401 does not get this far, since the loop holds such rows
// back to judge the session.
std::optional<std::string> RowSteps::product_to_upload(std::size_t row, const std::string& sku,
                                                       const service::Response& lookup) {
  const std::string shown_sku = util::display_value(sku);
  // The answer is matched against the SKU as it stands in the row; the display form is for
  // messages only.
  LookupAnswer answer = service::classify_lookup(lookup.status, lookup.body, sku);
  switch (answer.kind) {
    case Kind::found:
      if (events_ != nullptr) events_->found(row, answer.product_id);
      return std::move(answer.product_id);
    case Kind::not_found:
      console::print_row_error("Could not find product with SKU " + shown_sku);
      outcomes_.finish(row, Outcome::not_found, "the service has no product with this SKU");
      break;
    case Kind::no_permission:
      // "Could not find" already says the service answered 200; a failed
      // lookup's trace names the status, which the messages leave out.
      processor_.vlog("The lookup of SKU " + shown_sku + " was answered with HTTP " +
                      std::to_string(lookup.status));
      console::print_row_error("You do not have permission to edit/view products.");
      outcomes_.finish(row, Outcome::no_permission, lookup_detail(lookup.status, lookup.body));
      break;
    case Kind::went_wrong:
      processor_.vlog("The lookup of SKU " + shown_sku + " was answered with HTTP " +
                      std::to_string(lookup.status));
      console::print_row_error("Something went wrong while retrieving product ID for SKU " +
                               shown_sku);
      console::print_row_error("Skipping SKU " + shown_sku);
      outcomes_.finish(row, Outcome::lookup_failed, lookup_detail(lookup.status, lookup.body));
      break;
  }
  return std::nullopt;
}

// For a lookup whose answer could not be used at all. It costs only this row, whereas the loop
// stops the run for the other lookup errors.
void RowSteps::lookup_unusable(std::size_t row, const std::string& sku,
                               const service::ServiceError& error) {
  const std::string shown_sku = util::display_value(sku);
  processor_.vlog(error.what());
  console::print_row_error("Something went wrong while retrieving product ID for SKU " + shown_sku);
  console::print_row_error("Skipping SKU " + shown_sku);
  // The answer has no status worth telling; why it could not be used says
  // more.
  outcomes_.finish(row, Outcome::lookup_failed, error.what());
}

std::optional<std::string> RowSteps::uploading(std::size_t row, const std::string& sku,
                                               std::string_view image,
                                               const std::string& product_id) {
  processor_.vlog("Retrieved product ID was " + util::display_value(product_id));
  // Plain joining, with no separator added: prefix "img/" and image "a.png" give "img/a.png", but
  // prefix "img" gives "imga.png".
  std::string path = prefix_ + std::string(image);
  // Without a log the row is finished here, and the empty result tells the loop not to queue an
  // upload.
  if (log_ == nullptr) {
    console::write_row_line("Would upload image " + util::display_value(path) + " for SKU " +
                            util::display_value(sku));
    outcomes_.finish(row, Outcome::would_upload);
    return std::nullopt;
  }
  processor_.vlog("Syncing image " + util::display_value(image) + " for product " +
                  util::display_value(sku));
  return path;
}

// The file name sent is the row's image value without the prefix. The open file stays the
// caller's, which has to keep it open until the request has ended; the loop does so by storing it
// in the row in flight.
service::FilePart RowSteps::image_part(std::string_view image, std::FILE* content) {
  return {"image", std::string(image), content};
}

// These two failures concern the whole run, as the next row would meet them too; an upload that
// fails in another way costs only its own row.
bool RowSteps::ends_run(const service::ServiceError& error) {
  return error.failure() == service::Failure::unreachable ||
         error.failure() == service::Failure::cancelled;
}

// Gives 0 when the error carries no status, so that callers can compare the result with 401
// without asking for the kind of failure first.
long RowSteps::status_of(const service::ServiceError& error) {
  return error.failure() == service::Failure::status ? error.status() : 0;
}

// Returns only when the new sign-in worked; the loop then sends the refused request again with the
// new session. The request text, such as "the lookup", goes into the message as it is.
void RowSteps::sign_in_again(std::string_view request,
                             const std::function<void()>& before_ending) {
  const std::string answered = "the service answered HTTP 401 to " + std::string(request);
  // With no way to sign in again this call ends the run, which is why the empty function is not
  // called below.
  if (!sign_in_again_) stop_for_session(answered);
  try {
    sign_in_again_();
  } catch (const service::ServiceError& error) {
    // Has to come before either stop: the loop uses it to record uploads acknowledged while the
    // sign-in waited, and after the stop nobody would take them.
    before_ending();
    if (ends_run(error)) stop_for(error);
    stop_for_session(answered + ", and signing in again failed: " + error.what());
  }
}

// Must not return: the loop's switch has no break after this call and would run on into a new
// sign-in.
void RowSteps::session_refused(std::string_view request) const {
  stop_for_session("the service answered HTTP 401 to " + std::string(request) +
                   ", also after signing in again");
}

// The reason is escaped for the terminal only; the outcome keeps it unchanged.
void RowSteps::upload_failed(std::size_t row, const std::string& path, const std::string& sku,
                             const std::string& reason) {
  console::print_row_error("Could not upload image " + util::display_value(path) + " for SKU " +
                           util::display_value(sku) + ": " + util::escape_for_display(reason));
  outcomes_.finish(row, Outcome::upload_failed, reason);
}

void RowSteps::uploaded(std::size_t row, const std::string& path, const std::string& sku) {
  // Recorded before anything is printed: a write to standard output that
  // fails ends the run, and the upload must be in the log by then. Only a
  // run with a log uploads.
  try {
    // If this fails, the run ends before finish is called, so the row remains not_reached although
    // the service has taken the image.
    log_->record(sku);
  } catch (const LogFileError& error) {
    // Going on would upload images that no log remembers.
    console::end_run(exit_status::fault, error.what());
  }
  outcomes_.finish(row, Outcome::uploaded);
  processor_.vlog("Uploaded image " + util::display_value(path) + " for SKU " +
                  util::display_value(sku));
}

void RowSteps::stop_for(const service::ServiceError& error) const {
  // A flush to disk while the request waited failed, and stopped it.
  if (log_failure_) console::end_run(exit_status::fault, *log_failure_);
  // An interrupt leaves as an exception and sets no stop reason here, unlike a lost service. The
  // log failure is looked at first because it too can have stopped the request, and would
  // otherwise pass for an interrupt.
  if (error.failure() == service::Failure::cancelled) throw console::Aborted{};
  outcomes_.stopped(std::string("the service could not be reached: ") + error.what());
  stop_with(std::string("Could not reach the service: ") + error.what());
}

void RowSteps::stop_for_session(const std::string& why) const {
  outcomes_.stopped("the service no longer accepts the session: " + why);
  stop_with("The service no longer accepts the session: " + why);
}

void RowSteps::stop_with(const std::string& reason) const {
  // Ends the run when the service is gone: what was recorded stays
  // recorded, and the user is told how to go on from there.
  if (log_ == nullptr) console::end_run(exit_status::service, reason + ".");
  // The hint is built from the log, so this line relies on the dry run having ended above.
  console::end_run(exit_status::service, reason + ". " + hint_after_stop(*log_));
}

// The loop calls this on every pass, between polls; the log itself decides whether a flush is due.
// A failed flush ends the run, since recorded uploads might not be on disk.
void RowSteps::flush_log_if_due() {
  if (log_ == nullptr) return;
  try {
    log_->flush_to_disk_if_due();
  } catch (const LogFileError& error) {
    console::end_run(exit_status::fault, error.what());
  }
}

// Starts the clock for both the first line, due one full period from now, and the elapsed time
// shown in each line. A period of zero or less turns the lines off.
void RowSteps::show_stats_every(std::chrono::seconds every) {
  stats_every_ = every;
  stats_since_ = std::chrono::steady_clock::now();
  stats_due_ = stats_since_ + every;
}

// With a period of 10 seconds and a loop held up until second 34, one line is written at 34 and
// the next is due at 44.
void RowSteps::show_stats_if_due() {
  if (stats_every_.count() <= 0) return;
  const auto now = std::chrono::steady_clock::now();
  if (now < stats_due_) return;
  // The next line comes a whole period after this one: a loop held up for
  // longer writes one line, not the ones it missed.
  stats_due_ = now + stats_every_;
  console::StatsFigures figures;
  // The wall clock only supplies the time of day to show; periods and elapsed seconds come from
  // the steady clock, which setting the system time does not move.
  const std::time_t wall = std::time(nullptr);
  ::localtime_r(&wall, &figures.local_time);
  figures.total = outcomes_.size();
  // Whatever has left not_reached counts as done, failures included: 100 rows with 60 not reached
  // make 40 done.
  figures.done = outcomes_.size() - outcomes_.count(Outcome::not_reached);
  figures.seconds = std::chrono::duration<double>(now - stats_since_).count();
  figures.dry_run = log_ == nullptr;
  figures.uploaded = outcomes_.count(figures.dry_run ? Outcome::would_upload : Outcome::uploaded);
  figures.skipped = outcomes_.count(Outcome::not_found) + outcomes_.count(Outcome::lookup_failed);
  // A failed lookup counts as skipped in this line, not as failed, although any_failed does treat
  // it as a failure.
  figures.failed =
      outcomes_.count(Outcome::upload_failed) + outcomes_.count(Outcome::no_permission);
  console::write_error_line(console::render_stats_line(figures));
}

// The two counts are passed in because the outcomes are not asked for them; each prints a line
// only when it is not zero.
void RowSteps::print_summary(std::size_t already_logged, std::size_t left_out) const {
  const std::string rule(71, '~');
  console::write_line(rule);
  if (log_ != nullptr) {
    print_run_counts(outcomes_, already_logged);
  } else {
    print_dry_run_counts(outcomes_, already_logged);
  }
  print_left_out(left_out);
  console::write_line(rule);
}

}  // namespace orvelle::sync
