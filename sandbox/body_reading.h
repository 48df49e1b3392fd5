#pragma once

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "sandbox/http_front.h"

// A request's body, taken from what arrives under its framing (a length,
// chunks, or to the end of the stream) and within its cap.
namespace orvelle::sandbox::front {

// Whether a request of this method without a length or chunks carries a
// body that runs to the end of the stream.
bool carries_body(boost::beast::http::verb method);

class BodyReading {
 public:
  enum class Progress {
    more,       // to be read on
    whole,      // body() holds it all
    too_large,  // past the cap
    malformed,  // chunks that cannot be read, or a chunk's line past max_unparsed
    held,       // the decision's hold asked to read no more
  };

  // Takes over from the parser that read the head; max_unparsed bounds a
  // chunk's size line or the trailer, which Beast keeps whole until it ends.
  BodyReading(boost::beast::http::request_parser<boost::beast::http::empty_body>&& head_parser,
              const RequestHead& head, const HeadDecision& decision, std::size_t max_unparsed);

  // Takes the body's bytes from what arrived, and leaves the rest (the next
  // request's, or a chunk's line not ended yet).
  Progress take(boost::beast::flat_buffer& arrived);
  // The client has stopped sending, after the bytes left in arrived: the end
  // of a body that runs to it (for others, nothing).
  bool ends_with_stream() const { return !parser_; }
  Progress stream_ended(boost::beast::flat_buffer& arrived);

  std::size_t received() const;
  std::string body() { return parser_ ? std::move(parser_->get().body()) : std::move(raw_); }

 private:
  Progress append(std::string_view arrived);

  std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> parser_;
  std::string raw_;  // of a body that runs to the end of the stream
  const std::size_t cap_;
  const std::function<bool(std::string_view)> hold_;
  const std::size_t max_unparsed_;
};

}  // namespace orvelle::sandbox::front
