#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "service/kv_server.h"
#include "service/transfer_result.h"

// What comes after one try of a request: the answer stands, the request is
// tried again after a wait, or it fails. Every request of the client, the
// sign-in's too, is judged here.
namespace orvelle::service {

class MultipartBody;

// The request as traces and errors name it (never with a secret).
struct TryContext {
  std::string_view method;
  std::string_view path;
  std::string_view shown_url;             // the server's address with its credentials masked
  bool scheme_given = true;               // the server text named http:// or https://
  const MultipartBody* upload = nullptr;  // the body, for an upload
};

struct TryVerdict {
  enum class Kind {
    answer,  // result.status is the answer
    retry,   // wait, then send the request again
    fail,    // error says why
  };
  Kind kind = Kind::answer;
  std::chrono::milliseconds wait{0};
  std::string trace;  // the retry's trace line
  std::optional<ServiceError> error;
};

// Judges try number `attempt` (0 for the first) of the request. A wait
// asked for by the answer's Retry-After is read against now.
TryVerdict judge_try(const TransferResult& result, std::size_t attempt,
                     const ClientSettings& settings, const TryContext& context,
                     std::chrono::system_clock::time_point now);

// The error of a request stopped by the caller's cancel check.
ServiceError cancelled_error(std::string_view method, std::string_view path);

// The error of an upload that the service answered with a status that is
// not 2xx, after the retries.
ServiceError upload_refused_error(long status, std::string_view path);

std::string http_status_text(long status);

}  // namespace orvelle::service
