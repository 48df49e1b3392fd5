// Reading a request's head: Beast's parser takes what arrives, under the
// head's deadline and limits, and the service decides on the head before
// any of the body is read.
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <limits>

#include "sandbox/answer_heads.h"
#include "sandbox/served_connection.h"

namespace orvelle::sandbox::front {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

constexpr std::size_t READ_SIZE = 64 * 1024;

}  // namespace

void ServedConnection::read_some(std::function<void(error_code)> then) {
  read_into(buffer_.prepare(READ_SIZE),
            [self = shared_from_this(), then = std::move(then)](error_code error, std::size_t n) {
              if (self->closed_) return;
              self->buffer_.commit(n);
              then(error);
            });
}

void ServedConnection::begin_request(bool first) {
  head_parser_.emplace();
  head_parser_->header_limit(static_cast<std::uint32_t>(limits_.max_head));
  // The service weighs the announced length itself, once it has the head.
  // (No limit, boost::none, is taken as a limit below every length.)
  head_parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
  body_.reset();
  head_ = {};
  repeated_ = false;
  if (first || buffer_.size() > 0) return read_head();
  // What an idle connection keeps is little.
  buffer_.shrink_to_fit();
  arm_closing(Clock::now() + limits_.idle_timeout);
  read_some([this](error_code error) {
    if (error) return close(false);
    read_head();
  });
}

void ServedConnection::read_head() {
  request_start_ = Clock::now();
  arm_answering(request_start_ + limits_.head_deadline);
  parse_head();
}

void ServedConnection::parse_head() {
  if (buffer_.size() > 0) {
    error_code error;
    buffer_.consume(head_parser_->put(buffer_.data(), error));
    if (error && error != http::error::need_more) return refuse(head_refusal(error));
    if (head_parser_->is_header_done()) return on_head();
  }
  read_some([this](error_code error) {
    if (expired_) return refuse(408);
    if (error) return close(false);
    parse_head();
  });
}

int ServedConnection::head_refusal(error_code error) {
  if (error != http::error::header_limit) return 400;
  // Past the head's limit: the request line's fault when it has not ended.
  if (!head_parser_->get().target().empty()) return 431;
  const std::string_view unread(static_cast<const char*>(buffer_.data().data()), buffer_.size());
  return unread.substr(0, limits_.max_line).find('\n') == std::string_view::npos ? 414 : 431;
}

void ServedConnection::on_head() {
  const auto& message = head_parser_->get();
  head_.method = std::string(message.method_string());
  head_.target = std::string(message.target());
  // Method, target, version, two spaces and the line break.
  if (head_.method.size() + head_.target.size() + 12 > limits_.max_line) return refuse(414);
  for (const auto& field : message) {
    if (field.name_string().size() + field.value().size() + 4 > limits_.max_line ||
        head_.fields.size() == limits_.max_header_lines) {
      return refuse(431);
    }
    head_.fields.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  head_.remote_port = remote_port_;
  if (const auto length = head_parser_->content_length()) head_.content_length = *length;
  head_.chunked = head_parser_->chunked();
  // A transfer coding that does not end in chunks leaves the body's end
  // unknown: reading it to the end of the stream would take the requests
  // that follow for its bytes.
  if (!head_.chunked && message.count(http::field::transfer_encoding) > 0) return refuse(400);
  head_.body_to_end = !head_.content_length && !head_.chunked && carries_body(message.method());
  keep_alive_ = message.keep_alive() && !head_.body_to_end;

  decision_ = context_.handler.on_head(head_);
  if (decision_.answer) return send(std::move(*decision_.answer), true);
  if (!head_.may_have_body()) return finish(std::string());
  if (head_.content_length && *head_.content_length > decision_.body_cap) {
    return deliver(context_.handler.body_too_large(head_), After::linger);
  }
  if (beast::iequals(message[http::field::expect], "100-continue")) {
    Reply go_on;
    go_on.status = 100;
    head_text_ = render_head(go_on, false, true);
    return write_raw({net::buffer(head_text_)}, [this] { read_body(); });
  }
  read_body();
}

}  // namespace orvelle::sandbox::front
