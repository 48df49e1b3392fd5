#include "sandbox/request_head.h"

namespace orvelle::sandbox {

HeadScan scan_request_head(std::string_view received, const ServiceLimits& limits) {
  using Verdict = HeadScan::Verdict;
  std::size_t start = 0;
  std::size_t header_lines = 0;
  while (true) {
    const bool request_line = start == 0;
    const std::size_t line_limit = limits.max_line;
    const std::size_t end = received.find('\n', start);
    const std::size_t length = (end == std::string_view::npos ? received.size() : end + 1) - start;
    if (length > line_limit) {
      return {request_line ? Verdict::request_line_too_long : Verdict::header_line_too_long, 0};
    }
    if (start + length > limits.max_head) return {Verdict::head_too_large, 0};
    if (end == std::string_view::npos) return {Verdict::incomplete, 0};
    const std::string_view line = received.substr(start, length);
    start = end + 1;
    if (!request_line) {
      if (line == "\r\n") return {Verdict::complete, start};
      if (++header_lines > limits.max_header_lines) return {Verdict::too_many_header_lines, 0};
    }
  }
}

int head_refusal_status(HeadScan::Verdict verdict) {
  return verdict == HeadScan::Verdict::request_line_too_long ? 414 : 431;
}

}  // namespace orvelle::sandbox
