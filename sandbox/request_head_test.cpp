/*
 * Checks scan_request_head with a table of received bytes, each with the verdict and size
 * expected, under limits small enough to reach with short strings. A few verdicts are then put
 * through head_refusal_status. Each case is scanned once from a fresh prefix, so the cases do not
 * depend on each other.
 */
#include "sandbox/request_head.h"

#include <gtest/gtest.h>

#include <string>

namespace orvelle::sandbox {
namespace {

using Verdict = HeadScan::Verdict;

TEST(RequestHead, JudgesTheHeadAgainstTheLimits) {
  ServiceLimits limits;
  limits.max_line = 32;
  limits.max_header_lines = 3;
  limits.max_head = 80;
  const std::string get = "GET / HTTP/1.1\r\n";  // 16 bytes
  struct Case {
    const char* name;
    std::string received;
    Verdict verdict;
    std::size_t size;
  };
  // Complete sizes add the 16-byte request line, the header lines and the 2-byte blank line: 16 +
  // 6 + 2 = 24. The longest line is 3 + 27 + 2 = 32 bytes, which gives 16 + 32 + 2 = 50. The last
  // case reaches 16 + 30 + 30 + 5 = 81, one over max_head. The handshake gives its length because
  // its bytes include a zero.
  const Case cases[] = {
      {"nothing yet", "", Verdict::incomplete, 0},
      {"a method coming", "PAT", Verdict::incomplete, 0},
      {"a TLS handshake", std::string("\x16\x03\x01\x02\x00\x01", 6), Verdict::not_http, 0},
      {"a method that is no token", "GE(T / HTTP/1.1\r\n", Verdict::not_http, 0},
      {"a request line only", get, Verdict::incomplete, 0},
      {"no header lines", get + "\r\n", Verdict::complete, 18},
      {"the body is not the head's", get + "A: 1\r\n\r\nbody", Verdict::complete, 24},
      {"a bare line feed does not end it", get + "\n", Verdict::incomplete, 0},
      {"as many header lines as allowed", get + "A: 1\r\nB: 2\r\nC: 3\r\n\r\n", Verdict::complete,
       36},
      {"one header line too many", get + "A: 1\r\nB: 2\r\nC: 3\r\nD: 4\r\n\r\n",
       Verdict::too_many_header_lines, 0},
      {"a line of the longest length", get + "X: " + std::string(27, 'x') + "\r\n\r\n",
       Verdict::complete, 50},
      {"a header line too long", get + "X: " + std::string(28, 'x') + "\r\n\r\n",
       Verdict::header_line_too_long, 0},
      {"a header line too long before its end", get + "X: " + std::string(40, 'x'),
       Verdict::header_line_too_long, 0},
      {"a request line too long", "GET /" + std::string(40, 'a'), Verdict::request_line_too_long,
       0},
      {"a head too large in lines each allowed",
       get + "A: " + std::string(25, 'a') + "\r\nB: " + std::string(25, 'b') + "\r\nC: 34",
       Verdict::head_too_large, 0},
  };
  for (const Case& c : cases) {
    const HeadScan scan = scan_request_head(c.received, limits);
    EXPECT_EQ(scan.verdict, c.verdict) << c.name;
    EXPECT_EQ(scan.size, c.size) << c.name;
  }
  EXPECT_EQ(head_refusal_status(Verdict::request_line_too_long), 414);
  EXPECT_EQ(head_refusal_status(Verdict::not_http), 400);
  EXPECT_EQ(head_refusal_status(Verdict::too_many_header_lines), 431);
}

}  // namespace
}  // namespace orvelle::sandbox
