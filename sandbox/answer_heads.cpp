#include "sandbox/answer_heads.h"

#include <algorithm>
#include <boost/beast/http.hpp>
#include <cstdint>
#include <limits>
#include <sstream>

namespace orvelle::sandbox::front {
namespace {

namespace http = boost::beast::http;

struct Refusal {
  int status;
  const char* detail;
};
constexpr Refusal REFUSALS[] = {
    {400, "The request could not be read."},
    {408, "The request's head did not arrive in time."},
    {414, "The request line is too long."},
    {431, "The request's header lines are too many or too long."},
    {503, "The service has too many connections; try again later."},
};

// The most a field's name or value may hold in Beast's fields (with room
// for its ": " and line break).
constexpr std::size_t FIELD_ROOM = std::numeric_limits<std::uint16_t>::max() - 2;

constexpr std::size_t INTERIM_BLOCK = 64 * 1024;

}  // namespace

Reply refusal(int status) {
  Reply reply;
  reply.status = status;
  for (const Refusal& known : REFUSALS) {
    if (known.status == status) reply.body = std::string(R"({"detail": ")") + known.detail + "\"}";
  }
  reply.close = true;
  return reply;
}

// A field too large for Beast's fields (a hostile answer's padding) goes in
// as a line of its own.
std::string render_head(const Reply& reply, bool chunked, bool keep_alive) {
  http::response<http::empty_body> head(static_cast<http::status>(reply.status), 11);
  std::string oversized;
  for (const auto& [name, value] : reply.fields) {
    if (name.size() < FIELD_ROOM && value.size() < FIELD_ROOM) {
      head.insert(name, value);
    } else {
      oversized += name + ": " + value + "\r\n";
    }
  }
  if (reply.status != 204 && reply.status >= 200) {
    head.set(http::field::content_type, "application/json");
    if (chunked) {
      head.chunked(true);
    } else {
      head.content_length(reply.delivery == Reply::Delivery::cut_after_head
                              ? std::max<std::size_t>(reply.body.size(), 1)
                              : reply.body.size());
    }
  }
  if (reply.status >= 200) head.keep_alive(keep_alive);
  std::ostringstream text;
  text << head.base();
  std::string rendered = text.str();
  rendered.insert(rendered.size() - 2, oversized);
  return rendered;
}

const std::string& interim_heads() {
  static const std::string heads = [] {
    const std::string round =
        "HTTP/1.1 100 Continue\r\n\r\n"
        "HTTP/1.1 102 Processing\r\n\r\n"
        "HTTP/1.1 103 Early Hints\r\nLink: </style.css>; rel=preload\r\n\r\n";
    std::string block;
    while (block.size() < INTERIM_BLOCK) block += round;
    return block;
  }();
  return heads;
}

}  // namespace orvelle::sandbox::front
