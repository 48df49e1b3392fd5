#pragma once

#include <chrono>
#include <cstddef>

// What one client may cost the sandbox: it runs where others can reach it,
// so no request may grow its memory or hold a connection without bound.
namespace orvelle::sandbox {

struct ServiceLimits {
  // The largest image the service takes.
  static constexpr std::size_t MAX_IMAGE_BYTES = 10 * 1024 * 1024;
  // Room in a multipart body for the boundaries and the part's headers,
  // whose file name may be long.
  static constexpr std::size_t FORM_OVERHEAD = 64 * 1024;

  // Body bytes read at most, whatever the framing; past them the answer is
  // 413 and the connection is closed. The head's bytes do not count.
  std::size_t max_body = MAX_IMAGE_BYTES + FORM_OVERHEAD;
  // The same for a sign-in, whose body is an e-mail address and a
  // password, and which is read without a token.
  std::size_t max_sign_in_body = 16 * 1024;
  // The request line (414 past it) and each header line (431), with its
  // line break.
  std::size_t max_line = 8 * 1024;
  // Header lines of one request, and the bytes of its whole head (431).
  std::size_t max_header_lines = 100;
  std::size_t max_head = 64 * 1024;
  // From the connection's start, or from the first byte of a later request,
  // to the end of the request's head (408 past it).
  std::chrono::milliseconds head_deadline{5000};
  // From the same moment to the end of the request's body: this long, plus
  // the time its body takes at min_body_rate (the announced length, or the
  // bytes so far of a body without one). 408 past it.
  std::chrono::milliseconds request_deadline{30'000};
  std::size_t min_body_rate = 64 * 1024;  // bytes a second
  // A kept-alive connection with no new request for this long is closed.
  std::chrono::milliseconds idle_timeout{5000};
  // A body that makes no progress for this long is answered 408 and its
  // connection closed; an answer's write that makes none ends the
  // connection.
  std::chrono::milliseconds io_timeout{5000};
  // Connections served at once; one more is answered 503 and closed.
  std::size_t max_connections = 256;
};

}  // namespace orvelle::sandbox
