#include "sync/row_loop.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "console/interrupt.h"
#include "console/progress_bar.h"
#include "console/run_end.h"
#include "console/status.h"
#include "input/pending_rows.h"
#include "service/api_paths.h"
#include "service/kv_requests.h"
#include "service/kv_server.h"
#include "service/retry_policy.h"
#include "sync/image_file.h"
#include "sync/image_processor.h"
#include "sync/in_flight_limit.h"
#include "sync/row_steps.h"
#include "sync/session_judge.h"
#include "util/open_files.h"

namespace orvelle::sync {
namespace {

using Clock = std::chrono::steady_clock;
using service::Finished;
using service::RequestId;
using service::ServiceError;

// The longest a poll sleeps: the interrupt and the log's flush are looked at
// between polls.
constexpr std::chrono::milliseconds POLL_WAIT{50};

// A row in flight holds a connection and, while it uploads, its image file
// open; a few more files are kept for what else the run opens meanwhile (a
// name resolver's, the certificate store, the report).
constexpr std::size_t FILES_PER_ROW = 2;
constexpr std::size_t FILES_TO_SPARE = 8;

// As many of `jobs` rows as can be in flight with the files the process may
// still open, at least one: no row is to fail for want of a descriptor.
std::size_t rows_that_fit(std::size_t jobs) {
  const std::size_t room = util::open_file_room();
  if (room / FILES_PER_ROW >= jobs + FILES_TO_SPARE / FILES_PER_ROW) return jobs;
  const std::size_t fit = room > FILES_TO_SPARE ? (room - FILES_TO_SPARE) / FILES_PER_ROW : 0;
  return std::clamp<std::size_t>(fit, 1, jobs);
}

// A pending row in flight: with a request out, or waiting for its turn to
// upload.
struct RowInFlight {
  std::size_t index = 0;
  std::string sku;
  service::QueryParams query;
  std::string product_id;            // set once the lookup found it
  std::string path;                  // the image's, set with product_id
  std::optional<ImageFile> content;  // open while the upload runs
  bool uploading = false;
  std::uint64_t session = 0;       // the client's when the request started
  std::uint64_t refused_with = 0;  // the session of a try answered 401
  // The request went out while the rows in flight were within the limit.
  bool paced = false;
};

class RowLoop {
 public:
  RowLoop(const ImageProcessor& processor, RowSteps& steps, service::KvServer& server,
          const input::PendingRows& items, std::size_t jobs,
          std::optional<Clock::time_point> stop_at)
      : processor_(processor),
        steps_(steps),
        server_(server),
        requests_(server.requests(jobs)),
        items_(items),
        limit_(jobs),
        side_by_side_(jobs > 1),
        sessions_(server.session()),
        stop_at_(stop_at) {}
  // However the run ends, the requests still in flight stop before their
  // files close.
  ~RowLoop() { requests_.cancel_all(); }
  RowLoop(const RowLoop&) = delete;
  RowLoop& operator=(const RowLoop&) = delete;

  // Returns whether rows were left not started at the time limit.
  bool run() {
    console::ProgressBar bar("Syncing " + std::to_string(items_.size()) + " images", items_.size());
    while ((next_ < items_.size() && !time_is_up()) || !rows_.empty() || !waiting_.empty() ||
           !refused_.empty()) {
      console::throw_if_interrupted();
      steps_.flush_log_if_due();
      steps_.show_stats_if_due();
      start_rows();
      service::Progress progress = requests_.poll(POLL_WAIT);
      for (const service::SlowDown& slow_down : progress.slow_downs) slowed_down(slow_down);
      for (Finished& finished : progress.finished) {
        const auto found = rows_.find(finished.id);
        RowInFlight row = std::move(found->second);
        rows_.erase(found);
        left_service(row);
        steps_.request_done(row.index, row.uploading, finished);
        sessions_.done(row.session, finished.session, status_of(row, finished));
        if (row.paced && coped(row, finished)) answered(finished);
        if (status_of(row, finished) == 401) {
          row.refused_with = finished.session;
          refused_.push_back(std::move(row));
        } else if (row_ended(row, finished)) {
          bar.advance();
        }
      }
      // Only now, so that every upload acknowledged in the same poll is
      // recorded first.
      if (stop_) steps_.stop_for(*stop_);
      judge_refusals(bar);
      start_uploads(bar);
    }
    bar.finish();
    return next_ < items_.size();
  }

 private:
  // Rows with a request in flight, those waiting for their upload, and
  // those whose request was refused.
  std::size_t in_flight() const { return rows_.size() + waiting_.size() + refused_.size(); }

  // Whether the run's time limit has passed with rows still to start; the
  // trace says so once.
  bool time_is_up() {
    if (!stop_at_ || next_ >= items_.size() || Clock::now() < *stop_at_) return false;
    if (!told_time_is_up_) {
      told_time_is_up_ = true;
      processor_.vlog("The time limit has passed: no more rows start, " +
                      std::to_string(in_flight()) + " in flight go on to their end");
    }
    return true;
  }

  void start_rows() {
    // While a session is judged, its end may well end the run.
    if (Clock::now() < paused_until_ || !refused_.empty() || time_is_up()) return;
    while (next_ < items_.size() && in_flight() < limit_.current()) {
      RowInFlight row;
      row.index = next_++;
      row.sku = std::string(items_.sku(row.index));
      row.query = steps_.looking_up(row.index, row.sku);
      send_lookup(std::move(row));
    }
  }

  // Sends the row's lookup, also again after a session's end. Always goes
  // on: a lookup that cannot be started ends the run.
  bool send_lookup(RowInFlight row) {
    RequestId id = 0;
    row.session = server_.session();
    row.paced = in_flight() < limit_.current();
    try {
      id = requests_.start_get(service::PRODUCTS_PATH, row.query);
    } catch (const ServiceError& error) {
      steps_.stop_for(error);
    }
    sessions_.sent();
    looking_up_.insert(row.index);
    rows_.emplace(id, std::move(row));
    return true;
  }

  // The row's request is no longer in flight.
  void left_service(const RowInFlight& row) {
    if (!row.uploading) {
      looking_up_.erase(row.index);
      return;
    }
    if (const auto busy = uploads_to_.find(row.product_id); --busy->second == 0) {
      uploads_to_.erase(busy);
    }
  }

  // Whether the service answered the row's request and did not ask it to
  // slow down.
  static bool coped(const RowInFlight& row, const Finished& finished) {
    long status = finished.response.status;
    if (finished.error) {
      if (!row.uploading || finished.error->failure() != service::Failure::status) return false;
      status = finished.error->status();
    }
    return status != 429 && status != 503;
  }

  // The status the service answered the row's request with; 0 when none
  // came that counts (unreachable, cancelled, unusable).
  static long status_of(const RowInFlight& row, const Finished& finished) {
    if (!finished.error) return finished.response.status;
    return row.uploading ? RowSteps::status_of(*finished.error) : 0;
  }

  // The rows whose request was answered 401: sent again with the current
  // session, after a new sign-in when that one ended (one for every row it
  // reached), or held until the session can be judged; or the run ends.
  void judge_refusals(console::ProgressBar& bar) {
    std::vector<RowInFlight> undecided;
    for (RowInFlight& row : refused_) {
      const std::string_view request = row.uploading ? "the upload" : "the lookup";
      switch (sessions_.refused(row.refused_with)) {
        case SessionJudge::Verdict::wait:
          undecided.push_back(std::move(row));
          continue;
        case SessionJudge::Verdict::give_up:
          steps_.session_refused(request);  // ends the run
        case SessionJudge::Verdict::renew:
          steps_.sign_in_again(request, [this, &bar] { take_uploads_answered_meanwhile(bar); });
          sessions_.renewed(server_.session());
          break;
        case SessionJudge::Verdict::send_again:
          break;
      }
      const bool goes_on =
          row.uploading ? start_upload(std::move(row)) : send_lookup(std::move(row));
      if (!goes_on) bar.advance();
    }
    refused_ = std::move(undecided);
  }

  // A new sign-in waits for its own answer while the client keeps what the
  // other requests in flight were answered meanwhile. When the sign-in
  // ends the run, the uploads among them that the service acknowledged
  // are recorded first, as any other acknowledged before the run ends.
  void take_uploads_answered_meanwhile(console::ProgressBar& bar) {
    service::Progress progress = requests_.poll(std::chrono::milliseconds::zero());
    for (Finished& finished : progress.finished) {
      const auto found = rows_.find(finished.id);
      if (found == rows_.end() || !found->second.uploading) continue;
      RowInFlight row = std::move(found->second);
      rows_.erase(found);
      left_service(row);
      steps_.request_done(row.index, row.uploading, finished);
      if (status_of(row, finished) != 401 && row_ended(row, finished)) bar.advance();
    }
  }

  // Returns whether the row is done; otherwise it goes on with its upload.
  bool row_ended(RowInFlight& row, Finished& finished) {
    if (!row.uploading) return lookup_ended(row, finished);
    if (finished.error) {
      upload_error(row, *finished.error);
      return true;
    }
    steps_.uploaded(row.index, row.path, row.sku);
    return true;
  }

  bool lookup_ended(RowInFlight& row, const Finished& finished) {
    if (finished.error) {
      if (finished.error->failure() == service::Failure::unusable) {
        steps_.lookup_unusable(row.index, row.sku, *finished.error);
      } else {
        stop_after_this_poll(*finished.error);
      }
      return true;
    }
    // The run stops after this poll: an upload started now would only be
    // cancelled.
    if (stop_) return true;
    std::optional<std::string> product_id =
        steps_.product_to_upload(row.index, row.sku, finished.response);
    if (!product_id) return true;

    row.product_id = std::move(*product_id);
    std::optional<std::string> path =
        steps_.uploading(row.index, row.sku, items_.image(row.index), row.product_id);
    if (!path) return true;  // a dry run's row ends with its lookup
    row.path = std::move(*path);
    const std::size_t index = row.index;
    waiting_.emplace(index, std::move(row));
    return false;
  }

  // Starts the uploads of the waiting rows whose turn it is. Uploads to one
  // product go one at a time and in file order, so that its image is the
  // last row's, as one row after the other leaves it: a row waits while a
  // row before it is still looking up (it may name the same product) or
  // while an upload to its product is in flight or waits before it.
  void start_uploads(console::ProgressBar& bar) {
    const std::size_t looked_up_before = looking_up_.empty() ? items_.size() : *looking_up_.begin();
    for (auto it = waiting_.begin(); it != waiting_.end() && it->first < looked_up_before;) {
      // Every later row of this product waits behind that upload too.
      if (uploads_to_.contains(it->second.product_id)) {
        ++it;
        continue;
      }
      RowInFlight row = std::move(it->second);
      it = waiting_.erase(it);
      if (!start_upload(std::move(row))) bar.advance();
    }
  }

  // Opens the row's image (anew, when the upload is sent again) and starts
  // its upload; returns false when the row ends here.
  bool start_upload(RowInFlight row) {
    const std::string_view image = items_.image(row.index);
    row.content.reset();
    row.content.emplace(row.path);
    if (row.content->get() == nullptr) {
      steps_.upload_failed(row.index, row.path, row.sku, row.content->failure());
      return false;
    }
    RequestId id = 0;
    row.session = server_.session();
    row.paced = in_flight() < limit_.current();
    try {
      id = requests_.start_patch_multipart(service::product_path(row.product_id),
                                           {RowSteps::image_part(image, row.content->get())});
    } catch (const ServiceError& error) {
      upload_error(row, error);
      return false;
    }
    sessions_.sent();
    row.uploading = true;
    ++uploads_to_[row.product_id];
    rows_.emplace(id, std::move(row));
    return true;
  }

  void upload_error(const RowInFlight& row, const ServiceError& error) {
    if (RowSteps::ends_run(error)) {
      stop_after_this_poll(error);
    } else {
      steps_.upload_failed(row.index, row.path, row.sku, error.what());
    }
  }

  void stop_after_this_poll(const ServiceError& error) {
    // An interrupt outranks a lost service, as it does one row at a time.
    if (!stop_ || error.failure() == service::Failure::cancelled) stop_ = error;
  }

  void answered(const Finished& finished) {
    if (limit_.answered(finished.sent_at, Clock::now()) && side_by_side_) {
      processor_.vlog("Raising the rows in flight to " + std::to_string(limit_.current()));
    }
  }

  void slowed_down(const service::SlowDown& slow_down) {
    const std::string reason = "the service answered HTTP " + std::to_string(slow_down.status);
    if (limit_.slow_down(slow_down.sent_at, Clock::now()) && side_by_side_) {
      processor_.vlog("Lowering the rows in flight to " + std::to_string(limit_.current()) + ": " +
                      reason);
    }
    if (slow_down.pause > std::chrono::milliseconds::zero()) {
      // A service that says how long to wait means the whole client: the
      // requests hold back every request until then, and no row starts.
      const auto now = Clock::now();
      const bool paused = now < paused_until_;
      paused_until_ = std::max(paused_until_, now + slow_down.pause);
      if (paused || !side_by_side_) return;
      processor_.vlog("Sending no requests for " + service::seconds_text(slow_down.pause) + ": " +
                      reason + " with Retry-After");
    }
  }

  const ImageProcessor& processor_;
  RowSteps& steps_;
  service::KvServer& server_;
  service::KvRequests& requests_;
  const input::PendingRows& items_;
  InFlightLimit limit_;
  // More than one row may be in flight: only then are the changes of the
  // limit worth a trace.
  bool side_by_side_;
  std::size_t next_ = 0;
  std::map<RequestId, RowInFlight> rows_;
  // The rows whose lookup is in flight, and those waiting for their turn to
  // upload (start_uploads), by index; the uploads in flight by product id.
  std::set<std::size_t> looking_up_;
  std::map<std::size_t, RowInFlight> waiting_;
  std::map<std::string, std::size_t> uploads_to_;
  // The rows whose request was answered 401, and how the sessions fared.
  std::vector<RowInFlight> refused_;
  SessionJudge sessions_;
  std::optional<ServiceError> stop_;
  Clock::time_point paused_until_{};
  std::optional<Clock::time_point> stop_at_;
  bool told_time_is_up_ = false;
};

}  // namespace

bool sync_rows(const ImageProcessor& processor, service::KvServer& server, RowSteps& steps,
               const input::PendingRows& items, std::size_t jobs,
               std::optional<std::chrono::steady_clock::time_point> stop_at) {
  const std::size_t rows = rows_that_fit(jobs);
  if (rows < jobs) {
    console::print_error("Only " + std::to_string(rows) + " of the " + std::to_string(jobs) +
                         " rows asked for go at once: the system lets the run have " +
                         std::to_string(util::open_file_limit()) + " files open (ulimit -n).");
  }
  return RowLoop(processor, steps, server, items, rows, stop_at).run();
}

}  // namespace orvelle::sync
