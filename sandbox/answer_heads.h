#pragma once

#include <string>

#include "sandbox/http_front.h"

// The heads of the front's answers as they go out, and the answers the
// front gives of its own.
namespace orvelle::sandbox::front {

// The answer to a request the front cannot hand on (400, 408, 414, 431,
// 503): a JSON detail, and the connection closed after it.
Reply refusal(int status);

// The status line and header lines of an answer, ending with the blank
// line: Beast writes them, beside Content-Type and the framing (chunks, or
// the body's length; one byte more than the body when it is to be cut
// after the head). An interim answer (1xx) has neither, nor Connection.
std::string render_head(const Reply& reply, bool chunked, bool keep_alive);

// A block of whole interim heads (100 Continue and the like), to be written
// again and again.
const std::string& interim_heads();

}  // namespace orvelle::sandbox::front
