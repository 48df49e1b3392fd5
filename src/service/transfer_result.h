#pragma once

#include <curl/curl.h>

#include <string>

namespace orvelle::service {

// What came of one try of a request on libcurl.
struct TransferResult {
  CURLcode code = CURLE_OK;    // CURLE_OK when an HTTP answer arrived whole
  bool stalled = false;        // no byte moved for the stall timeout
  bool past_deadline = false;  // still going at the deadline
  bool oversized = false;      // the answer went past its cap; the transfer ended there
  bool cancelled = false;      // cancel_requested asked to stop
  long status = 0;             // the HTTP status, when code is CURLE_OK
  std::string retry_after;     // the answer's Retry-After header; empty when none
  std::string error;           // why it failed, when it did

  bool answered() const {
    return code == CURLE_OK && !stalled && !past_deadline && !oversized && !cancelled;
  }
};

}  // namespace orvelle::service
