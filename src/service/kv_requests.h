#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "service/kv_server.h"

// Requests to the product service that run side by side in the caller's
// thread: the caller starts requests, then polls, and learns from each poll
// which of them are done. Nothing blocks the other requests: a retry waits on
// a timer of its own request while the others go on. Each request is tried,
// retried and judged by the same rules as the blocking call of KvServer with
// the same name.
namespace orvelle::service {

using RequestId = std::uint64_t;

// A request that is done, with what the blocking call would have returned
// or thrown.
struct Finished {
  RequestId id = 0;
  // get: the last answer, for every HTTP status. start_patch_multipart: the
  // 2xx answer.
  Response response;
  // Set when the blocking call would have thrown it.
  std::optional<ServiceError> error;
};

// The service said "slow down": an answer 429 or 503, also one that is
// retried. pause is its Retry-After (capped as the retry wait is), zero when
// it sent none.
struct SlowDown {
  long status = 0;
  std::chrono::milliseconds pause{0};
};

struct Progress {
  std::vector<Finished> finished;
  std::vector<SlowDown> slow_downs;
};

class KvRequests {
 public:
  virtual ~KvRequests() = default;

  // As KvServer::get, started. Throws std::bad_alloc only; a request that
  // cannot be set up is reported by poll as finished with Failure::local.
  virtual RequestId start_get(std::string_view path, const QueryParams& params) = 0;
  // As KvServer::patch_multipart, started. The caller keeps the files open
  // until the request is reported finished or cancel_all returns.
  virtual RequestId start_patch_multipart(std::string_view path, std::vector<FilePart> files) = 0;

  // Moves every request on and waits at most max_wait for something to
  // happen. Returns what happened since the last poll; may be nothing.
  // When the settings' cancel check asks to stop, every request still
  // running is reported finished with Failure::cancelled.
  virtual Progress poll(std::chrono::milliseconds max_wait) = 0;

  // Requests started and not yet reported finished.
  virtual std::size_t running() const = 0;

  // Stops every running request at once; none of them is reported. The
  // destructor does the same.
  virtual void cancel_all() = 0;
};

}  // namespace orvelle::service
