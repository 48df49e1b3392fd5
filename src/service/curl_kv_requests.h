#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/connection_sockets.h"
#include "service/curl_handles.h"
#include "service/kv_requests.h"
#include "service/kv_server.h"
#include "service/transfer_result.h"
#include "service/upload_pace.h"
#include "util/token_bucket.h"

namespace orvelle::service {

// The headers that the client's requests carry (the token among them), and
// the number of the session they stand for. Shared with every try that
// carries them: libcurl reads the list of a request until it is done, also
// after the client has moved on to another session.
struct Session {
  std::shared_ptr<curl_slist> headers;
  std::uint64_t number = 0;
};

// KvRequests on one libcurl multi handle: one easy handle per running
// request (kept for the next one when it is done), connections kept alive
// in the multi handle's cache and shared by all of them. The client's
// sign-in goes the same way, so that it shares their rules and their
// connections. An answer 429 or 503 with a Retry-After holds back every
// request, new ones and retries alike, until that time has passed.
class CurlKvRequests final : public KvRequests {
 public:
  // server_url (and shown_url, the same with its credentials masked, as
  // errors name it), settings and session are the client's and must
  // outlive this; session is read anew for every try, so that each carries
  // the token the client holds at that moment. scheme_given: the server
  // text named its scheme. At most one request is in flight until
  // set_most_in_flight says otherwise. Throws ServiceError (Failure::local)
  // when libcurl cannot be set up.
  CurlKvRequests(std::string_view server_url, std::string_view shown_url, bool scheme_given,
                 const ClientSettings& settings, const Session& session);
  ~CurlKvRequests() override;
  CurlKvRequests(const CurlKvRequests&) = delete;
  CurlKvRequests& operator=(const CurlKvRequests&) = delete;

  // How many requests may be in flight at once, and how many connections
  // are kept for them: at least one.
  void set_most_in_flight(std::size_t most);

  RequestId start_get(std::string_view path, const QueryParams& params) override;
  RequestId start_patch_multipart(std::string_view path, std::vector<FilePart> files) override;
  // The client's own requests. A GET of path that keeps at most
  // SIGN_IN_BODY_CAP of its answer: the token check.
  RequestId start_token_check(std::string_view path);
  // A POST of body (JSON) to path without the session's token, keeping at
  // most SIGN_IN_BODY_CAP of its answer: the sign-in. body holds the
  // password: it is wiped from memory when the request is done.
  RequestId start_sign_in(std::string_view path, std::string&& body);

  Progress poll(std::chrono::milliseconds max_wait) override;
  Finished wait_for(RequestId id) override;
  std::size_t running() const override { return transfers_.size() + kept_.finished.size(); }
  void cancel_all() override;

 private:
  struct Handle;
  struct Transfer;
  // libcurl's call once the connection of a try is chosen, before the
  // request goes out on it: a connection unfit for it (ConnectionSockets)
  // stops the try, and libcurl closes that connection.
  static int before_request(void* transfer, char* primary_ip, char* local_ip, int primary_port,
                            int local_port);
  RequestId start(std::unique_ptr<Transfer> transfer);
  std::unique_ptr<Handle> take_handle();
  // Sets the handle up for the transfer's next try and hands it to libcurl.
  std::optional<ServiceError> begin_try(Transfer& transfer);
  // Runs libcurl, collects what is done, starts retries whose wait is over.
  void step(Progress& progress);
  void end_try(Transfer& transfer, const TransferResult& result, Progress& progress);
  void finish(RequestId id, Finished finished, Progress& progress);
  void detach(Transfer& transfer);
  // Takes the transfer's body and handle back, before it is dropped.
  void release(Transfer& transfer);
  // Reports every running request cancelled.
  void cancel_running(Progress& progress);
  // Whether the transfer's next try may go out now: not while a
  // Retry-After holds every request, nor before the request rate lets it
  // (after those that waited for it before). Otherwise sets when to ask
  // again.
  bool may_begin(Transfer& transfer);
  // Lets the paused uploads go on with their share of the upload rate.
  void share_upload_rate();
  // The time the transfer's try has spent waiting for the upload rate.
  std::chrono::steady_clock::duration held_back(const Transfer& transfer,
                                                std::chrono::steady_clock::time_point now) const;
  // poll, but for what wait_for kept.
  Progress advance(std::chrono::milliseconds max_wait);
  // How long poll may sleep before a retry is due, a transfer stalls or
  // runs past its deadline.
  std::chrono::milliseconds quiet_time(std::chrono::milliseconds max_wait) const;

  std::string url_;
  std::string shown_url_;
  bool scheme_given_;
  const ClientSettings& settings_;
  const Session& session_;
  // Before multi_, which closes the last connections through it.
  ConnectionSockets sockets_;
  MultiHandle multi_;
  std::shared_ptr<curl_slist> sign_in_headers_;
  std::vector<std::unique_ptr<Handle>> idle_;
  std::map<RequestId, std::unique_ptr<Transfer>> transfers_;
  // What happened while wait_for waited for another request.
  Progress kept_;
  // Until when no request goes out: the service asked for that with a
  // Retry-After, which means the whole client.
  std::chrono::steady_clock::time_point held_until_{};
  // The request rate and the upload rate, when the settings limit them.
  std::optional<util::TokenBucket> request_rate_;
  std::optional<UploadPace> upload_pace_;
  RequestId next_id_ = 1;
};

}  // namespace orvelle::service
