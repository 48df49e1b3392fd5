// Reading a body under its framing, from the connection's side: the reads,
// the deadline between them, and what each outcome brings.
#include "sandbox/body_reading.h"

#include <boost/asio/ssl/error.hpp>
#include <boost/beast/http/error.hpp>

#include "sandbox/served_connection.h"

namespace orvelle::sandbox::front {

namespace net = boost::asio;
namespace http = boost::beast::http;

bool carries_body(http::verb method) {
  return method == http::verb::post || method == http::verb::put || method == http::verb::patch ||
         method == http::verb::delete_;
}

BodyReading::BodyReading(http::request_parser<http::empty_body>&& head_parser,
                         const RequestHead& head, const HeadDecision& decision,
                         std::size_t max_unparsed)
    : cap_(decision.body_cap), hold_(decision.hold), max_unparsed_(max_unparsed) {
  // Beast reads no body without framing: such a body is taken as it comes.
  if (head.body_to_end) return;
  parser_.emplace(std::move(head_parser));
  parser_->body_limit(cap_);
  parser_->eager(true);
}

BodyReading::Progress BodyReading::take(boost::beast::flat_buffer& arrived) {
  if (!parser_) {
    const std::string_view bytes(static_cast<const char*>(arrived.data().data()), arrived.size());
    const Progress progress = append(bytes);
    if (progress != Progress::too_large) arrived.consume(bytes.size());
    if (progress != Progress::more) return progress;
    return hold_ && hold_(raw_) ? Progress::held : Progress::more;
  }
  if (arrived.size() == 0) return Progress::more;
  boost::system::error_code error;
  arrived.consume(parser_->put(arrived.data(), error));
  if (error == http::error::body_limit) return Progress::too_large;
  if (error && error != http::error::need_more) return Progress::malformed;
  if (parser_->is_done()) return Progress::whole;
  if (hold_ && hold_(parser_->get().body())) return Progress::held;
  // A chunk's size line or the trailer: no honest one comes near this.
  if (arrived.size() > max_unparsed_) return Progress::malformed;
  return Progress::more;
}

BodyReading::Progress BodyReading::stream_ended(boost::beast::flat_buffer& arrived) {
  const std::string_view bytes(static_cast<const char*>(arrived.data().data()), arrived.size());
  const Progress progress = append(bytes);
  arrived.consume(bytes.size());
  return progress == Progress::more ? Progress::whole : progress;
}

BodyReading::Progress BodyReading::append(std::string_view arrived) {
  if (raw_.size() + arrived.size() > cap_) return Progress::too_large;
  raw_.append(arrived);
  return Progress::more;
}

std::size_t BodyReading::received() const {
  return parser_ ? parser_->get().body().size() : raw_.size();
}

void ServedConnection::read_body() {
  body_.emplace(std::move(*head_parser_), head_, decision_, limits_.max_head);
  if (settle(body_->take(buffer_))) read_more_body();
}

void ServedConnection::read_more_body() {
  arm_body_deadline(body_->received());
  read_some([this](error_code error) {
    if (expired_) return deliver(context_.handler.body_too_slow(head_), After::linger);
    if (body_->ends_with_stream() &&
        (error == net::error::eof || error == net::ssl::error::stream_truncated)) {
      settle(body_->stream_ended(buffer_));
      return;
    }
    if (error) return close(false);
    if (settle(body_->take(buffer_))) read_more_body();
  });
}

// Whether more of the body is to be read.
bool ServedConnection::settle(BodyReading::Progress progress) {
  using Progress = BodyReading::Progress;
  switch (progress) {
    case Progress::more:
      return true;
    case Progress::whole:
      finish(body_->body());
      return false;
    case Progress::too_large:
      deliver(context_.handler.body_too_large(head_), After::linger);
      return false;
    case Progress::malformed:
      refuse(400);
      return false;
    case Progress::held:
      hold();
      return false;
  }
  return false;
}

void ServedConnection::finish(std::string body) {
  disarm();
  send(context_.handler.answer(head_, std::move(body)), false);
}

// Reads no more and answers nothing, until the front stops. With no
// operation pending, nothing else keeps the connection alive.
void ServedConnection::hold() {
  held_ = true;
  disarm();
  keep_alive_while_held_ = shared_from_this();
}

}  // namespace orvelle::sandbox::front
