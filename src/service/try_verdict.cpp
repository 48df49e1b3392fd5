#include "service/try_verdict.h"

#include "service/multipart_body.h"
#include "service/retry_policy.h"
#include "service/transfer_rules.h"
#include "util/display_text.h"

namespace orvelle::service {
namespace {

TryVerdict failed(ServiceError error) {
  TryVerdict verdict;
  verdict.kind = TryVerdict::Kind::fail;
  verdict.error = std::move(error);
  return verdict;
}

// What the final message of a failed connection adds when the server may
// speak plain HTTP: a TLS handshake that fails with a server named without
// a scheme is, as a rule, a server that speaks plain HTTP.
std::string plain_http_hint(CURLcode code, const TryContext& context) {
  if (code != CURLE_SSL_CONNECT_ERROR || context.scheme_given) return {};
  std::string_view host = context.shown_url;
  if (host.starts_with("https://")) host.remove_prefix(std::string_view("https://").size());
  return " (if the server speaks plain HTTP, give it as --server http://" + std::string(host) + ")";
}

// The request's path as messages and traces quote it: a product id of a
// megabyte is shortened there as SKUs and paths are.
std::string shown_path(std::string_view path) { return util::shorten_for_display(path); }

}  // namespace

std::string http_status_text(long status) { return "HTTP " + std::to_string(status); }

ServiceError cancelled_error(std::string_view method, std::string_view path) {
  return ServiceError(Failure::cancelled, 0,
                      std::string(method) + " " + shown_path(path) + " was cancelled");
}

ServiceError upload_refused_error(long status, std::string_view path) {
  return ServiceError(
      Failure::status, status,
      "the service answered " + http_status_text(status) + " to the upload to " + shown_path(path));
}

TryVerdict judge_try(const TransferResult& result, std::size_t attempt,
                     const ClientSettings& settings, const TryContext& context,
                     std::chrono::system_clock::time_point now) {
  if (result.cancelled) return failed(cancelled_error(context.method, context.path));
  if (context.upload != nullptr) {
    if (std::string failure = context.upload->read_failure(); !failure.empty()) {
      return failed(ServiceError(Failure::local, 0, failure));
    }
  }

  const std::size_t retries = settings.retry_waits.size();
  const std::string url(context.shown_url);
  const std::string request = std::string(context.method) + " " + shown_path(context.path);
  std::string reason;
  if (result.answered()) {
    if (!is_transient_status(result.status) || attempt == retries) return {};
    reason = "the service answered " + http_status_text(result.status);
  } else if (result.oversized || (!result.stalled && !result.past_deadline &&
                                  classify_transfer_error(result.code) == TransferFault::answer)) {
    // The same answer would come again.
    return failed(ServiceError(Failure::unusable, 0,
                               "the answer of the service at " + url + " to " + request +
                                   " could not be used: " + result.error));
  } else if (result.stalled || result.past_deadline ||
             classify_transfer_error(result.code) == TransferFault::connection) {
    reason = result.error;
    if (attempt == retries) {
      return failed(ServiceError(Failure::unreachable, 0,
                                 "the service at " + url + " could not be reached (" +
                                     std::to_string(attempt + 1) +
                                     (attempt == 0 ? " try" : " tries") + "): " + reason +
                                     plain_http_hint(result.code, context)));
    }
  } else {
    // Certificates, malformed addresses and the like: another try would
    // end the same way.
    return failed(ServiceError(Failure::unreachable, 0,
                               "the service at " + url + " could not be reached: " + result.error +
                                   plain_http_hint(result.code, context)));
  }

  TryVerdict verdict;
  verdict.kind = TryVerdict::Kind::retry;
  verdict.wait = retry_wait(settings, attempt,
                            retry_after_wait(result.retry_after, settings.max_retry_after, now));
  verdict.trace = "Retrying " + request + " in " + seconds_text(verdict.wait) + " (retry " +
                  std::to_string(attempt + 1) + " of " + std::to_string(retries) + "): " + reason;
  return verdict;
}

}  // namespace orvelle::service
