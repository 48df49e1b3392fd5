#pragma once

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "service/kv_requests.h"
#include "service/kv_server.h"

namespace orvelle::progress {
class ProgressLog;
}

// The steps of one pending row, each with what it reports, traces, records
// and tells RowOutcomes, however many rows are in flight. A row is named by
// its index among the pending rows. Messages and traces quote the SKU, the
// image and the id as util::display_value shows them; the requests, the log
// and the report get them whole.
namespace orvelle::sync {

class ImageProcessor;
class RowEvents;
class RowOutcomes;

class RowSteps {
 public:
  // Without a log (a dry run) the rows are looked up only. sign_in_again
  // signs in anew with e-mail and password; empty when the run signed in
  // with a token, which cannot be renewed. log_failure: why a flush to disk
  // failed while a request waited (which stopped it).
  RowSteps(const ImageProcessor& processor, progress::ProgressLog* log, const std::string& prefix,
           RowOutcomes& outcomes, std::function<void()> sign_in_again,
           const std::optional<std::string>& log_failure);

  // The rows' events go to events from now on; nullptr: none are kept.
  void tell_events(RowEvents* events) { events_ = events; }
  // Traces the lookup about to start; returns its query.
  service::QueryParams looking_up(std::size_t row, const std::string& sku) const;
  // One of the row's requests is done (its upload, or its lookup), as
  // finished tells (for its events).
  void request_done(std::size_t row, bool upload, const service::Finished& finished) const;
  // The product id to upload to, or nothing when the row ends with its
  // lookup (reported and its outcome told here).
  std::optional<std::string> product_to_upload(std::size_t row, const std::string& sku,
                                               const service::Response& lookup);
  // A lookup whose answer could not be used (Failure::unusable): this row's
  // fault, not the run's; traced and reported as one that went wrong, with
  // the error's text as the reason.
  void lookup_unusable(std::size_t row, const std::string& sku, const service::ServiceError& error);
  // Traces the upload about to start and returns the image file's path. A
  // dry run tells the upload it would make instead and returns nothing: the
  // row ends here.
  std::optional<std::string> uploading(std::size_t row, const std::string& sku,
                                       std::string_view image, const std::string& product_id);
  // The file part of the row's upload.
  static service::FilePart image_part(std::string_view image, std::FILE* content);
  // Whether an error of an upload ends the whole run (see stop_for), rather
  // than the row alone. A lookup's error ends it unless it is unusable.
  static bool ends_run(const service::ServiceError& error);
  // The status of a request's answer, or of the error an upload ended with
  // (0 when it is not an answer's).
  static long status_of(const service::ServiceError& error);

  // The service ended the session (401 to request, "the lookup" or "the
  // upload"), and it is to be renewed: signs in again with e-mail and
  // password. A run signed in with a token, which cannot be renewed, ends
  // as when the service is lost (status 3), and so does one whose new
  // sign-in is refused or finds the service gone; before it ends so,
  // before_ending is called, to take what the other requests in flight
  // were answered while the sign-in was awaited.
  void sign_in_again(std::string_view request, const std::function<void()>& before_ending);
  // Ends the run (status 3): the service answered 401 to request also
  // after signing in again (see SessionJudge).
  [[noreturn]] void session_refused(std::string_view request) const;

  // An upload that did not store the image: reported, the reason kept; the
  // run goes on.
  void upload_failed(std::size_t row, const std::string& path, const std::string& sku,
                     const std::string& reason);
  // An upload the service acknowledged: recorded in the log at once, its
  // outcome told, then traced. A log that cannot be written ends the run.
  void uploaded(std::size_t row, const std::string& path, const std::string& sku);
  // Ends the run for an error that ends it: a flush to disk that failed
  // while the request waited (status 1), an interrupt (Aborted), or the
  // service gone (status 3, saying how to resume; the rows not finished
  // are told why).
  [[noreturn]] void stop_for(const service::ServiceError& error) const;
  // Flushes the log to disk when the last flush is old enough.
  void flush_log_if_due();
  // --stats: a line on standard error every `every` from now on; zero:
  // none.
  void show_stats_every(std::chrono::seconds every);
  // Writes the stats line when it is due.
  void show_stats_if_due();
  // The summary from the outcomes, a dry run's its own; already_logged:
  // the rows passed over because the log lists them; left_out: the faulty
  // rows left out before the run.
  void print_summary(std::size_t already_logged, std::size_t left_out) const;

 private:
  [[noreturn]] void stop_for_session(const std::string& why) const;
  [[noreturn]] void stop_with(const std::string& reason) const;

  const ImageProcessor& processor_;
  progress::ProgressLog* log_;
  const std::string& prefix_;
  RowOutcomes& outcomes_;
  std::function<void()> sign_in_again_;
  const std::optional<std::string>& log_failure_;
  RowEvents* events_ = nullptr;
  std::chrono::seconds stats_every_{0};
  std::chrono::steady_clock::time_point stats_since_{};
  std::chrono::steady_clock::time_point stats_due_{};
};

}  // namespace orvelle::sync
