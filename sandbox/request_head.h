#pragma once

#include <cstddef>
#include <string_view>

#include "sandbox/service_limits.h"

// The head of an HTTP request (its request line and header lines, up to
// the blank line) as it arrives, checked against the limits before the HTTP
// library parses it.
namespace orvelle::sandbox {

struct HeadScan {
  enum class Verdict {
    incomplete,             // no blank line yet, and within the limits
    complete,               // size is the head's length, blank line included
    request_line_too_long,  // 414
    header_line_too_long,   // 431
    too_many_header_lines,  // 431
    head_too_large,         // 431
    not_http,               // 400: the method holds what no method can
  };
  Verdict verdict = Verdict::incomplete;
  std::size_t size = 0;
};

// Scans the bytes received so far. Lines end with "\n"; the head ends with
// the first line that is exactly "\r\n", as the HTTP library reads it. A
// line that is already longer than its limit is judged before its end
// arrives, and so is a request line that is plainly not HTTP (a TLS
// handshake sent to the plain port, say), which would otherwise wait out
// the head's deadline.
HeadScan scan_request_head(std::string_view received, const ServiceLimits& limits);

// The status that answers a verdict other than incomplete and complete.
int head_refusal_status(HeadScan::Verdict verdict);

}  // namespace orvelle::sandbox
