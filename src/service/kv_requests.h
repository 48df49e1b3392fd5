#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "service/kv_server.h"

// Requests to the product service, run in the caller's thread: the caller
// starts requests, then polls, and learns from each poll which of them are
// done. Nothing blocks the other requests: a retry waits on a timer of its
// own request while the others go on. But a service that answers 429 or 503
// with a Retry-After means the whole client: no request goes out, new or
// retried, until that time has passed. Every request of the client goes
// this way, the sign-in too, whether one or many are in flight.
namespace orvelle::service {

using RequestId = std::uint64_t;
using SteadyTime = std::chrono::steady_clock::time_point;

// A request that is done.
struct Finished {
  RequestId id = 0;
  // A lookup: the last answer, for every HTTP status. An upload: the 2xx
  // answer.
  Response response;
  // Set when the request failed: no answer could be had (unreachable,
  // cancelled), it could not be used (unusable), the upload was refused
  // (status, with the status) or a file could not be read (local).
  std::optional<ServiceError> error;
  // The session its last try went with (KvServer::session()).
  std::uint64_t session = 0;
  // When its last try was sent.
  SteadyTime sent_at{};
  // How many tries it took, and the bytes of request body they sent.
  std::size_t tries = 0;
  std::uint64_t bytes_sent = 0;
};

// The service said "slow down": an answer 429 or 503, also one that is
// retried. pause is its Retry-After (capped as the retry wait is), zero when
// it sent none.
struct SlowDown {
  RequestId id = 0;
  long status = 0;
  std::chrono::milliseconds pause{0};
  // When the try it answered was sent.
  SteadyTime sent_at{};
};

struct Progress {
  std::vector<Finished> finished;
  std::vector<SlowDown> slow_downs;
};

class KvRequests {
 public:
  virtual ~KvRequests() = default;

  // GET path with the query parameters percent-encoded by the client, its
  // answer kept up to LOOKUP_BODY_CAP. Finishes with the answer for every
  // HTTP status (after the retries of 429, 502, 503 and 504, the last one),
  // or with an error when no answer could be had (unreachable, cancelled) or
  // it could not be used (unusable: larger than its cap, malformed).
  // Throws ServiceError (Failure::local) when the request cannot be set up.
  virtual RequestId start_get(std::string_view path, const QueryParams& params) = 0;
  // PATCH path (already encoded, see encode_path_segment) with a
  // multipart/form-data body of the given file parts, streamed from the
  // open files, each with the content type of its file name's extension.
  // Finishes without an error on a 2xx answer; otherwise with status (with
  // the status, after the retries), unusable (an answer past
  // UPLOAD_BODY_CAP or malformed), unreachable, cancelled, local (a file
  // could not be read). The caller keeps the files open until the request
  // is reported finished or cancel_all returns. Throws ServiceError
  // (Failure::local) when a file cannot be measured.
  virtual RequestId start_patch_multipart(std::string_view path, std::vector<FilePart> files) = 0;

  // Moves every request on and waits at most max_wait for something to
  // happen. Returns what happened since the last poll; may be nothing.
  // When the settings' cancel check asks to stop, every request still
  // running is reported finished with Failure::cancelled.
  virtual Progress poll(std::chrono::milliseconds max_wait) = 0;

  // Polls until the request is done and returns how it ended. What else
  // happens meanwhile is kept for the next poll.
  virtual Finished wait_for(RequestId id) = 0;

  // Requests started and not yet reported finished.
  virtual std::size_t running() const = 0;

  // Stops every running request at once; none of them is reported. The
  // destructor does the same.
  virtual void cancel_all() = 0;
};

}  // namespace orvelle::service
