#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "service/kv_server.h"

// What one request may cost and how a failed transfer counts: the rules
// that every transport of the client holds to, whichever way it drives
// libcurl.
namespace orvelle::service {

// The most of an answer's body that is kept. An answer past its cap cannot
// be used: the transfer ends there and the request fails as the service's
// fault, so that an endless answer costs neither memory nor time.
inline constexpr std::size_t SIGN_IN_BODY_CAP = 64 * 1024;
inline constexpr std::size_t LOOKUP_BODY_CAP = 4 * 1024 * 1024;
inline constexpr std::size_t UPLOAD_BODY_CAP = 64 * 1024;
// The most of an answer's header lines, those of interim answers (1xx)
// included, that are read; past it the answer cannot be used, as a body past
// its cap. Below libcurl's own limit (300 KiB in all), which libcurl reports
// as a connection that failed, the code it also gives a network that broke.
inline constexpr std::size_t HEADERS_CAP = 256 * 1024;

// The time a request may take in all: settings.request_deadline, plus the
// time upload_bytes take at settings.upload_bytes_per_second (none for a
// request without a body). Saturates rather than overflows.
std::chrono::milliseconds request_deadline(const ClientSettings& settings,
                                           std::uint64_t upload_bytes = 0);

// How a transfer that ended with code (not CURLE_OK) counts.
enum class TransferFault {
  connection,  // refused, reset, cut short or timed out: worth another try
  answer,      // the service's answer could not be used; another try fails the same way
  setup,       // certificates, addresses, options: nothing to try again
};
TransferFault classify_transfer_error(CURLcode code);

}  // namespace orvelle::service
