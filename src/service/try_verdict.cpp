#include "service/try_verdict.h"

#include "service/multipart_body.h"
#include "service/retry_policy.h"

namespace orvelle::service {
namespace {

// Refused (the connection never came about), reset, closed before the
// answer, or timed out: worth another try.
bool is_connection_failure(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return true;
    default:
      return false;
  }
}

TryVerdict failed(ServiceError error) {
  TryVerdict verdict;
  verdict.kind = TryVerdict::Kind::fail;
  verdict.error = std::move(error);
  return verdict;
}

}  // namespace

std::string http_status_text(long status) { return "HTTP " + std::to_string(status); }

ServiceError cancelled_error(std::string_view method, std::string_view path) {
  return ServiceError(Failure::cancelled, 0,
                      std::string(method) + " " + std::string(path) + " was cancelled");
}

ServiceError upload_refused_error(long status, std::string_view path) {
  return ServiceError(Failure::status, status,
                      "the service answered " + http_status_text(status) + " to the upload to " +
                          std::string(path));
}

TryVerdict judge_try(const TransferResult& result, std::size_t attempt,
                     const ClientSettings& settings, const TryContext& context) {
  if (result.cancelled) return failed(cancelled_error(context.method, context.path));
  if (context.upload != nullptr) {
    if (std::string failure = context.upload->read_failure(); !failure.empty()) {
      return failed(ServiceError(Failure::local, 0, failure));
    }
  }

  const std::size_t retries = settings.retry_waits.size();
  const std::string url(context.server_url);
  std::string reason;
  if (result.answered()) {
    if (!is_transient_status(result.status) || attempt == retries) return {};
    reason = "the service answered " + http_status_text(result.status);
  } else if (result.stalled || is_connection_failure(result.code)) {
    reason = result.error;
    if (attempt == retries) {
      return failed(ServiceError(Failure::unreachable, 0,
                                 "the service at " + url + " could not be reached (" +
                                     std::to_string(attempt + 1) +
                                     (attempt == 0 ? " try" : " tries") + "): " + reason));
    }
  } else {
    // Certificates, malformed addresses and the like: another try would
    // end the same way.
    return failed(ServiceError(Failure::unreachable, 0,
                               "the service at " + url + " could not be reached: " + result.error));
  }

  TryVerdict verdict;
  verdict.kind = TryVerdict::Kind::retry;
  verdict.wait = retry_wait(settings, attempt, result.retry_after);
  verdict.trace = "Retrying " + std::string(context.method) + " " + std::string(context.path) +
                  " in " + seconds_text(verdict.wait) + " (retry " + std::to_string(attempt + 1) +
                  " of " + std::to_string(retries) + "): " + reason;
  return verdict;
}

}  // namespace orvelle::service
