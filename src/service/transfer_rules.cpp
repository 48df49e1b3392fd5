#include "service/transfer_rules.h"

#include <limits>

namespace orvelle::service {

std::chrono::milliseconds request_deadline(const ClientSettings& settings,
                                           std::uint64_t upload_bytes) {
  using Rep = std::chrono::milliseconds::rep;
  constexpr auto MOST = std::numeric_limits<Rep>::max();
  const Rep base = settings.request_deadline.count();
  if (upload_bytes == 0) return settings.request_deadline;
  if (settings.upload_bytes_per_second == 0) return std::chrono::milliseconds(MOST);
  // Whole milliseconds, rounded up, computed so that no product overflows.
  const std::uint64_t rate = settings.upload_bytes_per_second;
  const std::uint64_t whole_seconds = upload_bytes / rate;
  const std::uint64_t rest = upload_bytes % rate;
  const std::uint64_t rest_ms = (rest * 1000 + rate - 1) / rate;
  constexpr auto MOST_SECONDS = static_cast<std::uint64_t>(MOST / 1000) - 1;
  if (whole_seconds > MOST_SECONDS) return std::chrono::milliseconds(MOST);
  const auto body_ms = static_cast<Rep>(whole_seconds * 1000 + rest_ms);
  if (base > MOST - body_ms) return std::chrono::milliseconds(MOST);
  return std::chrono::milliseconds(base + body_ms);
}

TransferFault classify_transfer_error(CURLcode code) {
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
      return TransferFault::connection;
    // libcurl reports headers past its limit as running out of memory; our
    // own body callback reports a body past its cap (or an allocation that
    // failed) as a write error. Either way the same answer would come again.
    case CURLE_OUT_OF_MEMORY:
    case CURLE_WRITE_ERROR:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_UNSUPPORTED_PROTOCOL:  // an answer that is not HTTP at all
    case CURLE_FILESIZE_EXCEEDED:
    case CURLE_TOO_MANY_REDIRECTS:
#if LIBCURL_VERSION_NUM >= 0x080600
    case CURLE_TOO_LARGE:
#endif
      return TransferFault::answer;
    default:
      return TransferFault::setup;
  }
}

}  // namespace orvelle::service
