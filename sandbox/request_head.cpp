/*
 * Judges a request's head from the bytes received so far, keeping nothing between calls, so a
 * longer prefix is scanned again from its first byte. The scan goes line by line and returns at
 * the first limit broken; head_refusal_status then maps a refusal to the status to send.
 */
#include "sandbox/request_head.h"

namespace orvelle::sandbox {
namespace {

// The characters of an HTTP token, which a method is.
bool is_token_char(char c) {
  const auto byte = static_cast<unsigned char>(c);
  if ((byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z')) {
    return true;
  }
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Whether the bytes so far can still begin a request line: its method, up
// to the first space, is a token.
bool may_begin_request_line(std::string_view received) {
  for (const char c : received) {
    if (c == ' ') return true;
    if (!is_token_char(c)) return false;
  }
  return true;
}

}  // namespace

HeadScan scan_request_head(std::string_view received, const ServiceLimits& limits) {
  using Verdict = HeadScan::Verdict;
  std::size_t start = 0;
  std::size_t header_lines = 0;
  if (!may_begin_request_line(received)) return {Verdict::not_http, 0};
  while (true) {
    // A line holds at least its line feed, so start is 0 for the first line alone.
    const bool request_line = start == 0;
    const std::size_t line_limit = limits.max_line;
    const std::size_t end = received.find('\n', start);
    const std::size_t length = (end == std::string_view::npos ? received.size() : end + 1) - start;
    // The length counts the line feed: with max_line 32, "\r\n" leaves 30 characters. Testing this
    // before the missing end stops an endless line from staying incomplete.
    if (length > line_limit) {
      return {request_line ? Verdict::request_line_too_long : Verdict::header_line_too_long, 0};
    }
    if (start + length > limits.max_head) return {Verdict::head_too_large, 0};
    if (end == std::string_view::npos) return {Verdict::incomplete, 0};
    const std::string_view line = received.substr(start, length);
    start = end + 1;
    if (!request_line) {
      // Tested before the count, so the blank line uses up none of max_header_lines.
      if (line == "\r\n") return {Verdict::complete, start};
      if (++header_lines > limits.max_header_lines) return {Verdict::too_many_header_lines, 0};
    }
  }
}

int head_refusal_status(HeadScan::Verdict verdict) {
  switch (verdict) {
    case HeadScan::Verdict::request_line_too_long:
      return 414;
    case HeadScan::Verdict::not_http:
      return 400;
    default:
      return 431;
  }
}

}  // namespace orvelle::sandbox
