#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <string>

#include "service/curl_handles.h"
#include "service/kv_server.h"

// Carries out single HTTP transfers on one kept-alive connection. Each
// transfer is driven through a multi handle rather than curl_easy_perform,
// so that the wait can check for a cancel request and for a stalled
// transfer between polls, and so that several easy handles could later
// share the same loop and connection cache.
namespace orvelle::service {

// What one transfer may cost: the most of the answer's body that is kept,
// and the time it may take in all (see transfer_rules.h).
struct TransferLimits {
  std::size_t body_cap;
  std::chrono::milliseconds deadline;
};

// What came of one transfer.
struct TransferResult {
  CURLcode code = CURLE_OK;    // CURLE_OK when an HTTP answer arrived whole
  bool stalled = false;        // no byte moved for the stall timeout
  bool past_deadline = false;  // still going at the deadline
  bool oversized = false;      // the body went past the cap; the transfer ended there
  bool cancelled = false;      // cancel_requested asked to stop
  long status = 0;             // the HTTP status, when code is CURLE_OK
  std::string retry_after;     // the answer's Retry-After header; empty when none
  std::string error;           // why it failed, when it did

  bool answered() const {
    return code == CURLE_OK && !stalled && !past_deadline && !oversized && !cancelled;
  }
};

class CurlTransport {
 public:
  // Throws ServiceError (Failure::local) when libcurl cannot set up.
  explicit CurlTransport(const ClientSettings& settings);
  CurlTransport(const CurlTransport&) = delete;
  CurlTransport& operator=(const CurlTransport&) = delete;

  // The handle to set the URL, method, headers and body on before perform.
  CURL* easy() const { return easy_.get(); }

  // Runs the transfer set up on easy(), appending the answer's body to body
  // up to limits.body_cap. Reports every failure in the result; throws only
  // std::bad_alloc.
  TransferResult perform(std::string& body, const TransferLimits& limits);

 private:
  long long bytes_moved() const;

  const ClientSettings& settings_;
  MultiHandle multi_;
  EasyHandle easy_;
  char error_text_[CURL_ERROR_SIZE] = {};
};

}  // namespace orvelle::service
