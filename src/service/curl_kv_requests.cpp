/*
 * Runs requests to the service side by side on one libcurl multi handle, each as a Transfer that
 * may take several tries. The start methods hand a Transfer to start(), which begins it or leaves
 * it a time to begin; the work then happens inside the caller's poll() and wait_for(), through
 * advance() and step(). step() begins the tries that are due, lets libcurl move bytes and gives
 * ended tries to end_try(), which plans another or reports the outcome through finish(). The pause
 * the service asked for, the request rate and the upload pace are shared by all transfers.
 */
#include "service/curl_kv_requests.h"

#include <algorithm>
#include <charconv>
#include <new>
#include <stdexcept>
#include <utility>

#include "service/curl_easy_setup.h"
#include "service/multipart_body.h"
#include "service/retry_policy.h"
#include "service/transfer_rules.h"
#include "service/try_verdict.h"
#include "util/wipe.h"

namespace orvelle::service {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How often running transfers look at the cancel request and the clock.
constexpr milliseconds POLL_INTERVAL{50};
// How often an upload given bytes to send is told to go on, until it reads
// them (MultipartBody::awaits_read).
constexpr milliseconds LET_GO_AGAIN{5};

// The requests go a hundredth further apart than the rate asks: one that
// reaches the service a few milliseconds later than the one before it must
// not put one more into a second as the service counts them.
constexpr double REQUEST_SPACING_MARGIN = 1.01;

// A rate as the user wrote it: "50", "0.5".
std::string rate_text(double rate) {
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, rate).ptr;
  // to_chars writes no terminating zero, so the text's length comes from the end it returns.
  return std::string(text, end);
}

bool asks_to_slow_down(const TransferResult& result) {
  return result.answered() && (result.status == 429 || result.status == 503);
}

}  // namespace

// An easy handle with the buffer libcurl writes its error text to. libcurl holds the buffer's
// address, so a Handle is passed between a Transfer and idle_ by pointer and stays where it was
// made.
struct CurlKvRequests::Handle {
  EasyHandle easy;
  char error_text[CURL_ERROR_SIZE] = {};
};

// One request over all its tries. During a try in_multi is set; between tries retry_at holds the
// time of the next. libcurl is given the addresses of the Transfer and of its sink, so it is not
// copied, and moving the unique_ptr that owns it leaves it in place.
struct CurlKvRequests::Transfer {
  enum class Kind { lookup, upload, token_check, sign_in };

  // method: a literal. body_cap: the most of the answer's body kept.
  Transfer(Kind of, std::string_view method_name, std::string_view request_path,
           std::string request_url, std::size_t body_cap)
      : kind(of), method(method_name), path(request_path), url(std::move(request_url)) {
    sink.cap = body_cap;
  }
  // The sign-in body has to last as long as the request, since a retry sends it again; it is wiped
  // when the request is gone.
  ~Transfer() { util::wipe(sign_in_body); }
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  RequestId id = 0;
  Kind kind;
  ConnectionSockets* sockets = nullptr;
  std::string_view method;
  std::string path;
  std::string url;
  std::vector<FilePart> files;
  std::unique_ptr<Handle> handle;
  std::unique_ptr<MultipartBody> upload;
  std::string sign_in_body;
  // libcurl does not copy a header list, so this share keeps the list alive for the running try
  // even when the session has moved on to another.
  std::shared_ptr<curl_slist> headers;  // as they were when the try began
  std::uint64_t session = 0;
  std::string body;
  BodySink sink{&body, LOOKUP_BODY_CAP};
  milliseconds deadline{0};
  std::size_t attempt = 0;
  // The body bytes its tries have sent so far.
  std::uint64_t bytes_sent = 0;
  bool in_multi = false;
  std::optional<Clock::time_point> retry_at;
  // The local port of the connection the try went on, once it is chosen.
  int connection_port = 0;
  // The try stopped before its request went out: its connection had
  // received bytes that no request asked for.
  bool met_spare_bytes = false;
  // The try waits for the request rate.
  bool waits_for_rate = false;
  // The upload's try waits for its share of the upload rate since then, and
  // has waited so long before; the trace has said so.
  std::optional<Clock::time_point> held_since;
  Clock::duration held_back{};
  bool told_held = false;
  // When libcurl was last told to go on with the upload.
  Clock::time_point let_go_at{};
  // No real count is -1, so the first look at a new try always registers as movement and starts
  // the stall clock afresh.
  long long last_bytes = -1;
  Clock::time_point try_start;
  Clock::time_point last_move;
};

CurlKvRequests::CurlKvRequests(std::string_view server_url, std::string_view shown_url,
                               bool scheme_given, const ClientSettings& settings,
                               const Session& session)
    : url_(server_url),
      shown_url_(shown_url),
      scheme_given_(scheme_given),
      settings_(settings),
      session_(session) {
  // This comes before curl_multi_init, which needs the library initialised.
  ensure_curl_ready();
  multi_.reset(curl_multi_init());
  if (!multi_) throw ServiceError(Failure::local, 0, "libcurl could not create a handle");
  // Expect: is left empty so that a body does not wait for "100 Continue";
  // the sign-in carries no token.
  sign_in_headers_ =
      make_header_list({"Accept: application/json", "Content-Type: application/json", "Expect:"});
  // Where HTTP/2 is offered, requests share a connection.
  curl_multi_setopt(multi_.get(), CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
  set_most_in_flight(1);
  const auto now = Clock::now();
  // A bucket of one token: after a quiet spell no burst goes out, so that
  // no second ever holds more than the rate.
  if (settings_.most_requests_per_second > 0) {
    // A rate of 50 becomes about 49.5 a second, which puts requests some 20.2 ms apart instead of
    // 20.
    request_rate_.emplace(settings_.most_requests_per_second / REQUEST_SPACING_MARGIN, 1.0, now);
  }
  if (settings_.upload_rate_limit > 0) upload_pace_.emplace(settings_.upload_rate_limit, now);
}

// The handles come off the multi handle here, while sockets_ and upload_pace_, which detach()
// uses, still exist.
CurlKvRequests::~CurlKvRequests() { cancel_all(); }

void CurlKvRequests::set_most_in_flight(std::size_t most) {
  // A most of 0 is raised to 1, because libcurl reads 0 connections per host as no limit.
  const long connections = static_cast<long>(std::max<std::size_t>(most, 1));
  // One connection per request in flight, and no more: a service counts
  // them.
  curl_multi_setopt(multi_.get(), CURLMOPT_MAX_HOST_CONNECTIONS, connections);
  curl_multi_setopt(multi_.get(), CURLMOPT_MAXCONNECTS, connections);
}

// Gives an idle handle if there is one, else a new one. The options set here stay for the handle's
// life; what differs from request to request is set by begin_try() and must be set there every
// time, since the handle may have served another kind of request before.
std::unique_ptr<CurlKvRequests::Handle> CurlKvRequests::take_handle() {
  if (!idle_.empty()) {
    std::unique_ptr<Handle> handle = std::move(idle_.back());
    idle_.pop_back();
    return handle;
  }
  auto handle = std::make_unique<Handle>();
  handle->easy.reset(curl_easy_init());
  if (!handle->easy) throw ServiceError(Failure::local, 0, "libcurl could not create a handle");
  CURL* easy = handle->easy.get();
  set_common_options(easy, settings_, handle->error_text);
  sockets_.watch(easy);
  // libcurl calls this when the connection is ready and the request not yet sent, the last moment
  // at which the request can still be kept off it.
  curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, before_request);
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  // Over HTTPS a request waits for a connection being opened, rather than
  // opening another, since that one may turn out to carry it multiplexed.
  // Over plain HTTP there is no HTTP/2 to wait for, and the wait would last
  // until the first answer: requests would start one after the other.
  if (url_.starts_with("https://")) curl_easy_setopt(easy, CURLOPT_PIPEWAIT, 1L);
  return handle;
}

RequestId CurlKvRequests::start_get(std::string_view path, const QueryParams& params) {
  return start(std::make_unique<Transfer>(Transfer::Kind::lookup, "GET", path,
                                          request_url(url_, path, params), LOOKUP_BODY_CAP));
}

RequestId CurlKvRequests::start_token_check(std::string_view path) {
  return start(std::make_unique<Transfer>(Transfer::Kind::token_check, "GET", path,
                                          request_url(url_, path), SIGN_IN_BODY_CAP));
}

RequestId CurlKvRequests::start_sign_in(std::string_view path, std::string&& body) {
  auto transfer = std::make_unique<Transfer>(Transfer::Kind::sign_in, "POST", path,
                                             request_url(url_, path), SIGN_IN_BODY_CAP);
  transfer->sign_in_body = std::move(body);
  // A short text moves by copy; the copy left behind goes too.
  util::wipe(body);
  return start(std::move(transfer));
}

RequestId CurlKvRequests::start_patch_multipart(std::string_view path,
                                                std::vector<FilePart> files) {
  auto transfer = std::make_unique<Transfer>(Transfer::Kind::upload, "PATCH", path,
                                             request_url(url_, path), UPLOAD_BODY_CAP);
  transfer->files = std::move(files);
  return start(std::move(transfer));
}

// Decides whether the request may go on the connection libcurl chose. libcurl reports an abort
// merely as a failed transfer, so met_spare_bytes is what tells end_try() the reason. The port is
// stored only when fit_for_request() has counted the request in, so that detach() counts out just
// those.
int CurlKvRequests::before_request(void* transfer, char*, char*, int, int local_port) {
  auto& self = *static_cast<Transfer*>(transfer);
  if (!self.sockets->fit_for_request(local_port)) {
    self.met_spare_bytes = true;
    return CURL_PREREQFUNC_ABORT;
  }
  self.connection_port = local_port;
  return CURL_PREREQFUNC_OK;
}

// Takes ownership of the transfer and begins its first try, or leaves it waiting with retry_at
// set. When the body cannot be built or libcurl refuses the request, the handle goes back to idle_
// and the error is thrown, so the caller has no id to wait for.
RequestId CurlKvRequests::start(std::unique_ptr<Transfer> transfer) {
  transfer->sockets = &sockets_;
  transfer->handle = take_handle();
  transfer->deadline = request_deadline(settings_);
  try {
    if (transfer->kind == Transfer::Kind::upload) {
      transfer->upload =
          std::make_unique<MultipartBody>(transfer->handle->easy.get(), transfer->files);
      // An upload's deadline depends on how much it sends, which is known only once its body has
      // been built.
      transfer->deadline = request_deadline(settings_, transfer->upload->content_bytes());
    }
  } catch (...) {
    release(*transfer);
    throw;
  }
  if (!may_begin(*transfer)) {
    // Sent when may_begin said.
  } else if (std::optional<ServiceError> error = begin_try(*transfer)) {
    release(*transfer);
    throw std::move(*error);
  }
  // The id is given and the transfer listed only after the first try has begun or been put off, so
  // a request that failed leaves nothing in transfers_.
  transfer->id = next_id_++;
  const RequestId id = transfer->id;
  transfers_.emplace(id, std::move(transfer));
  return id;
}

// Says whether a try may go out now, and if not sets retry_at so that step() asks again then. The
// pause the service asked for comes first and holds back every request; the request rate comes
// second. A true answer may have taken a token from the rate, so the caller should begin the try
// straight away.
bool CurlKvRequests::may_begin(Transfer& transfer) {
  const auto now = Clock::now();
  if (now < held_until_) {
    transfer.retry_at = held_until_;
    return false;
  }
  if (!request_rate_) return true;
  // A request that has not waited yet does not overtake those that have: while another waits for
  // the rate, it takes no token and joins the wait. One that is already waiting skips this test,
  // or two waiting requests would block each other for good.
  const bool others_first =
      !transfer.waits_for_rate && std::ranges::any_of(transfers_, [](const auto& entry) {
        return entry.second->waits_for_rate;
      });
  if (!others_first && request_rate_->take(1, now)) {
    transfer.waits_for_rate = false;
    return true;
  }
  transfer.retry_at = request_rate_->ready_at(1, now);
  // Told once per wait: waits_for_rate is set just below, so a second refusal of the same try is
  // silent.
  if (!transfer.waits_for_rate && settings_.trace) {
    settings_.trace("Sending " + std::string(transfer.method) + " " + transfer.path + " in " +
                    seconds_text(std::chrono::ceil<milliseconds>(*transfer.retry_at - now)) +
                    ": the requests are held to " + rate_text(settings_.most_requests_per_second) +
                    " a second");
  }
  transfer.waits_for_rate = true;
  return false;
}

// Prepares the handle for one try and adds it to the multi handle. The error is returned, not
// thrown, because start() throws it to its caller while step() and end_try() turn it into the
// outcome of that one request.
std::optional<ServiceError> CurlKvRequests::begin_try(Transfer& transfer) {
  CURL* easy = transfer.handle->easy.get();
  // An earlier try may have left part of an answer and its counts behind; kept, they would run
  // into the new answer and use up its cap.
  transfer.body.clear();
  transfer.sink.oversized = false;
  transfer.sink.header_bytes = 0;
  transfer.sink.headers_oversized = false;
  transfer.handle->error_text[0] = '\0';
  switch (transfer.kind) {
    case Transfer::Kind::sign_in:
      transfer.headers = sign_in_headers_;
      prepare_post(easy, transfer.url, transfer.headers.get(), transfer.sign_in_body);
      break;
    case Transfer::Kind::upload:
      transfer.headers = session_.headers;
      prepare_patch(easy, transfer.url, transfer.headers.get());
      if (upload_pace_) transfer.upload->pace();
      transfer.held_back = {};
      transfer.told_held = false;
      break;
    case Transfer::Kind::lookup:
    case Transfer::Kind::token_check:
      transfer.headers = session_.headers;
      prepare_get(easy, transfer.url, transfer.headers.get());
      break;
  }
  // Headers and number are read from the session together at each try, so a retry carries the
  // headers of the session as it is now, and finish() can report which session the last try used.
  transfer.session = session_.number;
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer.sink);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer.sink);
  curl_easy_setopt(easy, CURLOPT_PRIVATE, &transfer);
  curl_easy_setopt(easy, CURLOPT_PREREQDATA, &transfer);
  transfer.met_spare_bytes = false;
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

// Ends the transfer's part in libcurl and settles its accounts: bytes sent, upload allowance and
// the request count of its connection. It does nothing when no try is running, so release() may
// call it again after end_try() has.
void CurlKvRequests::detach(Transfer& transfer) {
  if (!transfer.in_multi) return;
  CURL* easy = transfer.handle->easy.get();
  curl_off_t sent = 0;
  if (curl_easy_getinfo(easy, CURLINFO_SIZE_UPLOAD_T, &sent) == CURLE_OK && sent > 0) {
    // Adds up over the tries: 1,000 bytes in a first try and 5,000 in a second make 6,000.
    transfer.bytes_sent += static_cast<std::uint64_t>(sent);
  }
  if (upload_pace_ && transfer.upload) {
    upload_pace_->give_back(transfer.upload->take_back_allowance());
    // Left set, this would make quiet_time() count a transfer that waits for its retry among the
    // paused uploads.
    transfer.held_since.reset();
  }
  if (transfer.connection_port != 0) {
    long version = 0;
    curl_easy_getinfo(easy, CURLINFO_HTTP_VERSION, &version);
    sockets_.request_done(transfer.connection_port, version == CURL_HTTP_VERSION_2_0);
    transfer.connection_port = 0;
  }
  curl_multi_remove_handle(multi_.get(), easy);
  transfer.in_multi = false;
}

// Returns the handle to idle_ for the next request. A second call finds no handle and does
// nothing. detach() must run before the upload is reset, since it takes the allowance back from
// it.
void CurlKvRequests::release(Transfer& transfer) {
  if (!transfer.handle) return;
  detach(transfer);
  // The body comes off the handle before the handle serves another request.
  transfer.upload.reset();
  if (transfer.kind == Transfer::Kind::sign_in) {
    // The handle outlives the transfer and still points into sign_in_body, which is about to be
    // wiped and freed.
    curl_easy_setopt(transfer.handle->easy.get(), CURLOPT_POSTFIELDS, nullptr);
  }
  idle_.push_back(std::move(transfer.handle));
}

// Turns a transfer into a reported outcome. The erase destroys the transfer, so what the outcome
// needs from it is copied out first.
void CurlKvRequests::finish(RequestId id, Finished finished, Progress& progress) {
  const auto found = transfers_.find(id);
  Transfer& transfer = *found->second;
  finished.session = transfer.session;
  finished.sent_at = transfer.try_start;
  // attempt counts from 0 and rises with each retry: an answer to the first retry has attempt 1
  // and reports 2 tries.
  finished.tries = transfer.attempt + 1;
  finished.bytes_sent = transfer.bytes_sent;
  release(transfer);
  transfers_.erase(found);
  progress.finished.push_back(std::move(finished));
}

// Decides what follows a try that has ended: another one at once, another one later, or the
// request's outcome. The handle is detached first because begin_try() may add the same one to the
// multi handle again.
void CurlKvRequests::end_try(Transfer& transfer, const TransferResult& result, Progress& progress) {
  detach(transfer);
  if (transfer.met_spare_bytes) {
    // Nothing was sent; libcurl has closed that connection, and the next
    // try gets another.
    if (settings_.trace) {
      settings_.trace("Sending " + std::string(transfer.method) + " " + transfer.path +
                      " on another connection: the service had sent bytes on the one it was "
                      "given while it carried no request");
    }
    // attempt is not raised, so changing connection does not use up one of the request's retries.
    if (!may_begin(transfer)) return;
    if (std::optional<ServiceError> error = begin_try(transfer)) {
      finish(transfer.id, {transfer.id, {}, std::move(error)}, progress);
    }
    return;
  }
  const auto now = std::chrono::system_clock::now();
  if (asks_to_slow_down(result)) {
    const SlowDown slow_down{transfer.id, result.status,
                             retry_after_wait(result.retry_after, settings_.max_retry_after, now),
                             transfer.try_start};
    // The pause applies to all requests, and a shorter one does not cut a longer one: if 5 s
    // remain and 2 s are asked for, the 5 s stand.
    held_until_ = std::max(held_until_, Clock::now() + slow_down.pause);
    progress.slow_downs.push_back(slow_down);
  }
  TryVerdict verdict = judge_try(
      result, transfer.attempt, settings_,
      {transfer.method, transfer.path, shown_url_, scheme_given_, transfer.upload.get()}, now);
  Finished finished;
  finished.id = transfer.id;
  switch (verdict.kind) {
    case TryVerdict::Kind::retry:
      if (settings_.trace) settings_.trace(verdict.trace);
      ++transfer.attempt;
      // This is the earliest time only: step() also waits for held_until_, and may_begin() may put
      // the try off further.
      transfer.retry_at = Clock::now() + verdict.wait;
      return;
    case TryVerdict::Kind::fail:
      finished.error = std::move(verdict.error);
      break;
    case TryVerdict::Kind::answer:
      finished.response.status = result.status;
      finished.response.body = std::move(transfer.body);
      // A refused upload reports both the response and an error. For the other kinds a status such
      // as 404 is handed over as an answer without an error, and the caller judges it.
      if (transfer.upload && (result.status < 200 || result.status > 299)) {
        finished.error = upload_refused_error(result.status, transfer.path);
      }
      break;
  }
  finish(transfer.id, std::move(finished), progress);
}

// One round of work without waiting: begin what is due, let libcurl send and receive, settle the
// tries that ended, share out the upload rate, then end the tries that stalled or passed their
// deadline.
void CurlKvRequests::step(Progress& progress) {
  const auto now = Clock::now();
  // Collected first, because finish() erases from transfers_ and would upset a loop over it; the
  // list of ended tries further down is there for the same reason.
  std::vector<Transfer*> due;
  for (auto& [id, transfer] : transfers_) {
    if (transfer->retry_at && *transfer->retry_at <= now && held_until_ <= now) {
      due.push_back(transfer.get());
    }
  }
  for (Transfer* transfer : due) {
    // Cleared before may_begin(), which may set a new time.
    transfer->retry_at.reset();
    if (!may_begin(*transfer)) continue;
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
    // The message is read in full before end_try() runs: that removes the handle from the multi
    // handle, after which libcurl no longer keeps the message valid.
    end_try(transfer,
            done_result(message->easy_handle, message->data.result, transfer.handle->error_text,
                        transfer.sink),
            progress);
  }

  // Done before the checks below, so that an upload that paused in this round is already marked as
  // held and not taken for a stalled one.
  share_upload_rate();

  std::vector<std::pair<Transfer*, TransferResult>> ended;
  const auto later = Clock::now();
  for (auto& [id, transfer] : transfers_) {
    if (!transfer->in_multi) continue;
    // When the multi handle itself fails, each running try ends as failed, and judge_try() decides
    // what becomes of its request.
    if (code != CURLM_OK) {
      TransferResult failure;
      failure.code = CURLE_FAILED_INIT;
      failure.error = curl_multi_strerror(code);
      ended.emplace_back(transfer.get(), failure);
      continue;
    }
    if (transfer->held_since) {
      // Held back on this side: not stalled.
      transfer->last_move = later;
    } else if (const long long moved = bytes_moved(transfer->handle->easy.get());
               moved != transfer->last_bytes) {
      transfer->last_bytes = moved;
      transfer->last_move = later;
    } else if (later - transfer->last_move >= settings_.stall_timeout) {
      ended.emplace_back(transfer.get(), stalled_result(settings_));
      continue;
    }
    // Time spent held back does not count: with a deadline of 60 s and 20 s of holding, the try
    // may run for 80 s.
    if (later - transfer->try_start - held_back(*transfer, later) >= transfer->deadline) {
      ended.emplace_back(transfer.get(), past_deadline_result(transfer->deadline));
    }
  }
  for (auto& [transfer, result] : ended) end_try(*transfer, result, progress);
}

// Lets paused uploads go on as far as the upload rate allows. An upload that finds its share to be
// 0 stays held, its clock running, until a later round gives it some.
void CurlKvRequests::share_upload_rate() {
  if (!upload_pace_) return;
  const auto now = Clock::now();
  std::vector<Transfer*> paused;
  for (auto& [id, transfer] : transfers_) {
    if (!transfer->in_multi || !transfer->upload) continue;
    if (transfer->upload->paused()) {
      paused.push_back(transfer.get());
    } else if (transfer->upload->awaits_read() && now - transfer->let_go_at >= LET_GO_AGAIN) {
      transfer->let_go_at = now;
      curl_easy_pause(transfer->handle->easy.get(), CURLPAUSE_CONT);
    }
  }
  if (paused.empty()) return;
  for (Transfer* transfer : paused) {
    // An upload still held from an earlier round keeps its start time, so that the whole wait is
    // counted.
    if (transfer->held_since) continue;
    transfer->held_since = now;
    if (transfer->told_held || !settings_.trace) continue;
    transfer->told_held = true;
    settings_.trace("Sending " + std::string(transfer->method) + " " + transfer->path +
                    " at a share of " + std::to_string(upload_pace_->bytes_per_second()) +
                    " bytes a second: the uploads together are held to that rate");
  }
  const std::vector<std::uint64_t> shares = upload_pace_->share(paused.size(), now);
  for (std::size_t i = 0; i < paused.size(); ++i) {
    if (shares[i] == 0) continue;
    Transfer& transfer = *paused[i];
    transfer.held_back += now - *transfer.held_since;
    transfer.held_since.reset();
    // The allowance comes before the resume, because libcurl may ask for the body's bytes as soon
    // as it is told to go on.
    transfer.upload->allow(shares[i]);
    transfer.let_go_at = now;
    curl_easy_pause(transfer.handle->easy.get(), CURLPAUSE_CONT);
  }
}

// The time this try has been held, the wait still running included: 3 s earlier and 2 s so far now
// make 5 s.
std::chrono::steady_clock::duration CurlKvRequests::held_back(const Transfer& transfer,
                                                              Clock::time_point now) const {
  return transfer.held_back +
         (transfer.held_since ? now - *transfer.held_since : Clock::duration{});
}

// How long advance() may sleep before something needs doing: the next retry, stall, deadline or
// upload share, and at most POLL_INTERVAL so that a cancel request is seen soon. A retry due in 30
// ms cuts the 50 ms to 30.
milliseconds CurlKvRequests::quiet_time(milliseconds max_wait) const {
  auto wait = std::min(max_wait, POLL_INTERVAL);
  const auto now = Clock::now();
  std::size_t paused = 0;
  for (const auto& [id, transfer] : transfers_) {
    if (transfer->upload && transfer->upload->awaits_read()) wait = std::min(wait, LET_GO_AGAIN);
    if (transfer->held_since) {
      ++paused;
      continue;
    }
    const auto until =
        transfer->retry_at
            ? std::max(*transfer->retry_at, held_until_)
            : std::min(transfer->last_move + settings_.stall_timeout,
                       transfer->try_start + transfer->deadline + held_back(*transfer, now));
    wait = std::min(wait, std::chrono::duration_cast<milliseconds>(until - now));
  }
  if (paused > 0) {
    // Rounded up: woken early, the uploads would find too little to share.
    wait = std::min(wait,
                    std::chrono::ceil<milliseconds>(upload_pace_->next_share(paused, now) - now));
  }
  // A time already past gives a negative wait, which becomes 0: no sleep.
  return std::max(wait, milliseconds{0});
}

void CurlKvRequests::cancel_running(Progress& progress) {
  // finish() erases the transfer, so the first entry is a new one each time round.
  while (!transfers_.empty()) {
    Transfer& transfer = *transfers_.begin()->second;
    finish(transfer.id, {transfer.id, {}, cancelled_error(transfer.method, transfer.path)},
           progress);
  }
}

// One cancel check, then a step, a wait and another step. When the first step has something to
// report the wait is skipped, so an outcome is not held up by the other requests.
Progress CurlKvRequests::advance(milliseconds max_wait) {
  Progress progress;
  if (settings_.cancel_requested && settings_.cancel_requested()) {
    cancel_running(progress);
    return progress;
  }
  step(progress);
  if (!progress.finished.empty() || !progress.slow_downs.empty()) return progress;
  const milliseconds wait = quiet_time(max_wait);
  if (wait > milliseconds::zero()) {
    // curl_multi_poll waits out its time even with no socket to watch, as when each transfer is
    // waiting for its retry; the loops of the callers would otherwise run hot.
    curl_multi_poll(multi_.get(), nullptr, 0, static_cast<int>(wait.count()), nullptr);
  }
  step(progress);
  return progress;
}

// Outcomes and pauses that wait_for() set aside are handed over first, joined by what is new. With
// a finished request already in hand the call does not wait for more.
Progress CurlKvRequests::poll(milliseconds max_wait) {
  if (kept_.finished.empty() && kept_.slow_downs.empty()) return advance(max_wait);
  Progress progress = std::exchange(kept_, {});
  Progress more = advance(progress.finished.empty() ? max_wait : milliseconds::zero());
  for (Finished& finished : more.finished) progress.finished.push_back(std::move(finished));
  progress.slow_downs.insert(progress.slow_downs.end(), more.slow_downs.begin(),
                             more.slow_downs.end());
  return progress;
}

// Drives all the requests until the one asked for ends, and keeps the others' outcomes in kept_
// for a later poll() or wait_for(). An outcome is given out once: asking again for the same id
// throws logic_error.
Finished CurlKvRequests::wait_for(RequestId id) {
  const auto kept = std::ranges::find(kept_.finished, id, &Finished::id);
  if (kept != kept_.finished.end()) {
    Finished finished = std::move(*kept);
    kept_.finished.erase(kept);
    return finished;
  }
  if (!transfers_.contains(id)) throw std::logic_error("wait_for: no such request");
  for (;;) {
    Progress progress = advance(POLL_INTERVAL);
    std::optional<Finished> awaited;
    for (Finished& finished : progress.finished) {
      if (finished.id == id) {
        awaited = std::move(finished);
      } else {
        kept_.finished.push_back(std::move(finished));
      }
    }
    // The awaited request's own "slow down" is its caller's affair.
    for (const SlowDown& slow_down : progress.slow_downs) {
      if (slow_down.id != id) kept_.slow_downs.push_back(slow_down);
    }
    if (awaited) return std::move(*awaited);
  }
}

// Drops every request without reporting an outcome, unlike cancel_running(), along with any
// outcomes still kept. The handles go back to idle_, so new requests can be started afterwards.
void CurlKvRequests::cancel_all() {
  for (auto& [id, transfer] : transfers_) release(*transfer);
  transfers_.clear();
  kept_ = {};
}

}  // namespace orvelle::service
