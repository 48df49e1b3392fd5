/*
 * Runs several HTTP requests side by side on one libcurl multi handle, driven by the caller's
 * calls to poll(). A start_ method builds a Transfer, borrows an easy handle and begins the first
 * try; step() then moves the transfers on, collects those that are done, stalled or past their
 * deadline, and passes them to end_try(). That either sets a time for the next try or hands the
 * outcome to finish(), which reports it and returns the easy handle to idle_. No thread is started
 * here, so between polls nothing moves.
 */
#include "service/curl_kv_requests.h"

#include <algorithm>
#include <new>

#include "service/curl_easy_setup.h"
#include "service/multipart_body.h"
#include "service/retry_policy.h"
#include "service/transfer_rules.h"
#include "service/try_verdict.h"

namespace orvelle::service {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How often running transfers look at the cancel request and the clock.
constexpr milliseconds POLL_INTERVAL{50};

// A copy of the client's header list for one try: the client makes a new
// list when it signs in again, and libcurl reads the list of a request in
// flight until the request is done.
HeaderList copy_of(const curl_slist* list) {
  // A failed append leaves the list built so far intact, and copy frees it when the exception
  // passes.
  HeaderList copy;
  for (; list != nullptr; list = list->next) {
    curl_slist* longer = curl_slist_append(copy.get(), list->data);
    if (longer == nullptr) throw std::bad_alloc();
    // From the second line on, longer is the head that copy already owns. Without the release,
    // reset() would free the list it is about to keep.
    copy.release();
    copy.reset(longer);
  }
  return copy;
}

// Needs an answer: a transfer that failed before one has no status to go by.
bool asks_to_slow_down(const TransferResult& result) {
  return result.answered() && (result.status == 429 || result.status == 503);
}

}  // namespace

// libcurl keeps a pointer to error_text for as long as the easy handle is used, so the two stay
// together and move between idle_ and a Transfer as one heap object.
struct CurlKvRequests::Handle {
  EasyHandle easy;
  char error_text[CURL_ERROR_SIZE] = {};
};

// One request through all its tries. It must stay at one address: sink points at its own body, and
// libcurl holds pointers to sink and to the Transfer itself while a try runs. That is why the map
// keeps it behind a unique_ptr.
struct CurlKvRequests::Transfer {
  RequestId id = 0;
  std::string_view method;  // a literal
  std::string path;
  std::string url;
  std::vector<FilePart> files;
  std::unique_ptr<Handle> handle;
  std::unique_ptr<MultipartBody> upload;
  HeaderList headers;  // the client's, as they were when the try began
  std::string body;
  BodySink sink{&body, LOOKUP_BODY_CAP};
  milliseconds deadline{0};
  std::size_t attempt = 0;
  bool in_multi = false;
  std::optional<Clock::time_point> retry_at;
  // No byte count equals -1, so the first look at a try counts as movement and starts the stall
  // clock.
  long long last_bytes = -1;
  Clock::time_point try_start;
  Clock::time_point last_move;
};

CurlKvRequests::CurlKvRequests(std::string_view server_url, std::string_view shown_url,
                               bool scheme_given, const ClientSettings& settings,
                               const HeaderList& headers, std::size_t max_in_flight)
    : url_(server_url),
      shown_url_(shown_url),
      scheme_given_(scheme_given),
      settings_(settings),
      headers_(headers) {
  ensure_curl_ready();
  multi_.reset(curl_multi_init());
  if (!multi_) throw ServiceError(Failure::local, 0, "libcurl could not create a handle");
  // At least 1, because libcurl reads a host limit of 0 as no limit.
  const long connections = static_cast<long>(std::max<std::size_t>(max_in_flight, 1));
  // One connection per request in flight, and no more: a service counts
  // them. Where HTTP/2 is offered, requests share a connection instead.
  curl_multi_setopt(multi_.get(), CURLMOPT_MAX_HOST_CONNECTIONS, connections);
  curl_multi_setopt(multi_.get(), CURLMOPT_MAXCONNECTS, connections);
  curl_multi_setopt(multi_.get(), CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
}

CurlKvRequests::~CurlKvRequests() { cancel_all(); }

std::unique_ptr<CurlKvRequests::Handle> CurlKvRequests::take_handle() {
  if (!idle_.empty()) {
    // A used handle keeps its common options; begin_try() sets what differs from one request to
    // the next.
    std::unique_ptr<Handle> handle = std::move(idle_.back());
    idle_.pop_back();
    return handle;
  }
  auto handle = std::make_unique<Handle>();
  handle->easy.reset(curl_easy_init());
  if (!handle->easy) throw ServiceError(Failure::local, 0, "libcurl could not create a handle");
  CURL* easy = handle->easy.get();
  set_common_options(easy, settings_, handle->error_text);
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  // Over HTTPS a request waits for a connection being opened, rather than
  // opening another, since that one may turn out to carry it multiplexed.
  // Over plain HTTP there is no HTTP/2 to wait for, and the wait would last
  // until the first answer: requests would start one after the other.
  if (url_.starts_with("https://")) curl_easy_setopt(easy, CURLOPT_PIPEWAIT, 1L);
  return handle;
}

RequestId CurlKvRequests::start_get(std::string_view path, const QueryParams& params) {
  auto transfer = std::make_unique<Transfer>();
  transfer->method = "GET";
  transfer->path = path;
  transfer->url = request_url(url_, path, params);
  // Known at once for a GET. The deadline of a PATCH depends on the size of its content and is set
  // in start().
  transfer->deadline = request_deadline(settings_);
  return start(std::move(transfer));
}

RequestId CurlKvRequests::start_patch_multipart(std::string_view path,
                                                std::vector<FilePart> files) {
  auto transfer = std::make_unique<Transfer>();
  transfer->method = "PATCH";
  transfer->path = path;
  transfer->url = request_url(url_, path);
  transfer->files = std::move(files);
  // Replaces the cap for lookups, which a Transfer has by default.
  transfer->sink.cap = UPLOAD_BODY_CAP;
  return start(std::move(transfer));
}

// The transfer gets an id and a place in transfers_ only once its first try has begun. A failure
// before that is thrown to the caller and does not appear in a later Progress.
RequestId CurlKvRequests::start(std::unique_ptr<Transfer> transfer) {
  transfer->handle = take_handle();
  // The upload goes first because it is tied to the easy handle, which the next request may take
  // from idle_ for a GET.
  const auto give_back = [&] {
    transfer->upload.reset();
    idle_.push_back(std::move(transfer->handle));
  };
  try {
    if (transfer->method == "PATCH") {
      transfer->upload =
          std::make_unique<MultipartBody>(transfer->handle->easy.get(), transfer->files);
      transfer->deadline = request_deadline(settings_, transfer->upload->content_bytes());
    }
  } catch (...) {
    give_back();
    throw;
  }
  if (std::optional<ServiceError> error = begin_try(*transfer)) {
    give_back();
    throw std::move(*error);
  }
  transfer->id = next_id_++;
  const RequestId id = transfer->id;
  transfers_.emplace(id, std::move(transfer));
  return id;
}

// Serves first tries and retries alike, so whatever the last try left behind is cleared here: part
// of a body, the oversized mark, the error text. done_result() prefers a non-empty error text to
// libcurl's general one and would otherwise report an old failure.
std::optional<ServiceError> CurlKvRequests::begin_try(Transfer& transfer) {
  CURL* easy = transfer.handle->easy.get();
  transfer.body.clear();
  transfer.sink.oversized = false;
  transfer.handle->error_text[0] = '\0';
  // Copied anew for each try, so a retry carries the token of a sign-in that took place while it
  // waited.
  transfer.headers = copy_of(headers_.get());
  if (transfer.upload) {
    prepare_patch(easy, transfer.url, transfer.headers.get());
  } else {
    prepare_get(easy, transfer.url, transfer.headers.get());
  }
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer.sink);
  curl_easy_setopt(easy, CURLOPT_PRIVATE, &transfer);
  // On failure in_multi stays false, and detach() then leaves the multi handle alone.
  if (const CURLMcode code = curl_multi_add_handle(multi_.get(), easy); code != CURLM_OK) {
    return ServiceError(
        Failure::local, 0,
        std::string("libcurl could not start a request: ") + curl_multi_strerror(code));
  }
  transfer.in_multi = true;
  transfer.last_bytes = -1;
  transfer.try_start = Clock::now();
  transfer.last_move = transfer.try_start;
  return std::nullopt;
}

// May be called twice for one try: end_try() detaches before it judges, and finish() detaches
// again for the callers that come to it directly.
void CurlKvRequests::detach(Transfer& transfer) {
  if (!transfer.in_multi) return;
  curl_multi_remove_handle(multi_.get(), transfer.handle->easy.get());
  transfer.in_multi = false;
}

// The id must be in transfers_. The Transfer is destroyed here, so callers must not touch it
// afterwards, and what they report has to be in finished already.
void CurlKvRequests::finish(RequestId id, Finished finished, Progress& progress) {
  const auto found = transfers_.find(id);
  Transfer& transfer = *found->second;
  detach(transfer);
  // The body comes off the handle before the handle serves another request.
  transfer.upload.reset();
  idle_.push_back(std::move(transfer.handle));
  transfers_.erase(found);
  progress.finished.push_back(std::move(finished));
}

void CurlKvRequests::end_try(Transfer& transfer, const TransferResult& result, Progress& progress) {
  // Off the multi handle even when a retry follows, since libcurl refuses to add an easy handle
  // that is still attached.
  detach(transfer);
  const auto now = std::chrono::system_clock::now();
  // Noted before the verdict, so the caller hears of a 429 or 503 even when the request is retried
  // and not finished.
  if (asks_to_slow_down(result)) {
    progress.slow_downs.push_back(
        {result.status, retry_after_wait(result.retry_after, settings_.max_retry_after, now)});
  }
  TryVerdict verdict = judge_try(
      result, transfer.attempt, settings_,
      {transfer.method, transfer.path, shown_url_, scheme_given_, transfer.upload.get()}, now);
  Finished finished;
  finished.id = transfer.id;
  switch (verdict.kind) {
    case TryVerdict::Kind::retry:
      if (settings_.trace) settings_.trace(verdict.trace);
      // The first try is judged as attempt 0. While it waits, the transfer keeps its easy handle
      // and its upload for the next try.
      ++transfer.attempt;
      transfer.retry_at = Clock::now() + verdict.wait;
      return;
    case TryVerdict::Kind::fail:
      finished.error = std::move(verdict.error);
      break;
    case TryVerdict::Kind::answer:
      finished.response.status = result.status;
      finished.response.body = std::move(transfer.body);
      // A refused upload is reported with both the answer and an error; a GET's answer goes out
      // without one whatever its status, and the caller has to look at it.
      if (transfer.upload && (result.status < 200 || result.status > 299)) {
        finished.error = upload_refused_error(result.status, transfer.path);
      }
      break;
  }
  finish(transfer.id, std::move(finished), progress);
}

void CurlKvRequests::step(Progress& progress) {
  const auto now = Clock::now();
  // Gathered first, because finish() erases from transfers_ and would break a loop over it.
  std::vector<Transfer*> due;
  for (auto& [id, transfer] : transfers_) {
    if (transfer->retry_at && *transfer->retry_at <= now) due.push_back(transfer.get());
  }
  for (Transfer* transfer : due) {
    transfer->retry_at.reset();
    if (std::optional<ServiceError> error = begin_try(*transfer)) {
      finish(transfer->id, {transfer->id, {}, std::move(error)}, progress);
    }
  }

  int running = 0;
  const CURLMcode code = curl_multi_perform(multi_.get(), &running);
  int queued = 0;
  while (CURLMsg* message = curl_multi_info_read(multi_.get(), &queued)) {
    if (message->msg != CURLMSG_DONE) continue;
    char* owner = nullptr;
    curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &owner);
    auto& transfer = *reinterpret_cast<Transfer*>(owner);
    // The result is built before end_try() runs: removing the easy handle from the multi handle
    // ends the life of message.
    end_try(transfer,
            done_result(message->easy_handle, message->data.result, transfer.handle->error_text,
                        transfer.sink),
            progress);
  }

  // Catches what libcurl does not report itself. The endings are collected and carried out after
  // the loop, again because end_try() may erase from transfers_.
  std::vector<std::pair<Transfer*, TransferResult>> ended;
  const auto later = Clock::now();
  for (auto& [id, transfer] : transfers_) {
    if (!transfer->in_multi) continue;
    // When the multi handle itself fails, the tries still attached to it are ended as failures,
    // and judge_try() decides what becomes of them.
    if (code != CURLM_OK) {
      TransferResult failure;
      failure.code = CURLE_FAILED_INIT;
      failure.error = curl_multi_strerror(code);
      ended.emplace_back(transfer.get(), failure);
      continue;
    }
    if (const long long moved = bytes_moved(transfer->handle->easy.get());
        moved != transfer->last_bytes) {
      transfer->last_bytes = moved;
      transfer->last_move = later;
    } else if (later - transfer->last_move >= settings_.stall_timeout) {
      ended.emplace_back(transfer.get(), stalled_result(settings_));
      continue;
    }
    // Counted from the start of this try, so the waits between tries do not use up the deadline.
    if (later - transfer->try_start >= transfer->deadline) {
      ended.emplace_back(transfer.get(), past_deadline_result(transfer->deadline));
    }
  }
  for (auto& [transfer, result] : ended) end_try(*transfer, result, progress);
}

// How long poll() may sleep without missing a retry, a stall or a deadline. With max_wait at 1000
// ms the limit is POLL_INTERVAL, 50 ms; a retry due in 20 ms lowers it to 20. A moment already
// past gives a negative time, which becomes 0.
milliseconds CurlKvRequests::quiet_time(milliseconds max_wait) const {
  auto wait = std::min(max_wait, POLL_INTERVAL);
  const auto now = Clock::now();
  for (const auto& [id, transfer] : transfers_) {
    const auto until = transfer->retry_at ? *transfer->retry_at
                                          : std::min(transfer->last_move + settings_.stall_timeout,
                                                     transfer->try_start + transfer->deadline);
    wait = std::min(wait, std::chrono::duration_cast<milliseconds>(until - now));
  }
  return std::max(wait, milliseconds{0});
}

Progress CurlKvRequests::poll(milliseconds max_wait) {
  Progress progress;
  if (settings_.cancel_requested && settings_.cancel_requested()) {
    while (!transfers_.empty()) {
      // Taken from the front each time round, since finish() removes the entry.
      Transfer& transfer = *transfers_.begin()->second;
      finish(transfer.id, {transfer.id, {}, cancelled_error(transfer.method, transfer.path)},
             progress);
    }
    return progress;
  }
  step(progress);
  // News is returned without waiting. Otherwise one wait and a second step follow, and the result
  // may still be empty, so the caller polls again.
  if (!progress.finished.empty() || !progress.slow_downs.empty()) return progress;
  const milliseconds wait = quiet_time(max_wait);
  if (wait > milliseconds::zero()) {
    // Returns early when a socket has something to do, and sleeps out the time when none is open,
    // as when all requests wait for a retry.
    curl_multi_poll(multi_.get(), nullptr, 0, static_cast<int>(wait.count()), nullptr);
  }
  step(progress);
  return progress;
}

// Drops the requests without reporting them, unlike a cancel seen by poll(). The easy handles
// leave the multi handle before they are freed, which the destructor relies on.
void CurlKvRequests::cancel_all() {
  for (auto& [id, transfer] : transfers_) {
    detach(*transfer);
    transfer->upload.reset();
  }
  transfers_.clear();
}

}  // namespace orvelle::service
