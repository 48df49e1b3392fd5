#pragma once

#include <chrono>
#include <cstddef>

// What one client may cost the sandbox: it runs where others can reach it,
// so no request may grow its memory or hold its workers without bound.
namespace orvelle::sandbox {

struct ServiceLimits {
  // The largest image the service takes.
  static constexpr std::size_t MAX_IMAGE_BYTES = 10 * 1024 * 1024;
  // Room in a multipart body for the boundaries and the part's headers,
  // whose file name may be long.
  static constexpr std::size_t FORM_OVERHEAD = 64 * 1024;

  // Body bytes read at most, whatever the framing; past them the answer is
  // 413 and the connection is closed.
  std::size_t max_body = MAX_IMAGE_BYTES + FORM_OVERHEAD;
  // The request line (414 past it) and each header line (431), with its
  // line break.
  std::size_t max_line = 8 * 1024;
  // Header lines of one request, and the bytes of its whole head (431).
  std::size_t max_header_lines = 100;
  std::size_t max_head = 64 * 1024;
  // From the connection's start, or from the first byte of a later request,
  // to the end of the request's head (408 past it).
  std::chrono::milliseconds head_deadline{5000};
  // A kept-alive connection with no new request for this long is closed.
  std::chrono::milliseconds idle_timeout{5000};
  // A body read or an answer's write that makes no progress for this long
  // ends the connection.
  std::chrono::milliseconds io_timeout{5000};
  // Connections served at once, each by its own worker; one more is
  // answered 503 and closed.
  std::size_t max_connections = 256;
};

}  // namespace orvelle::sandbox
