// One connection, request after request: Beast's parser reads each head
// and body from what arrives, under the deadlines and caps of
// ServiceLimits, and the answers go out with heads that Beast writes, in
// the shapes the scripted faults ask for.
#include "sandbox/front_connection.h"

#include <algorithm>
#include <array>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http.hpp>
#include <cstdint>
#include <limits>
#include <sstream>
#include <type_traits>

namespace orvelle::sandbox::front {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using error_code = boost::system::error_code;
using Clock = std::chrono::steady_clock;

constexpr std::size_t READ_SIZE = 64 * 1024;
// How long a connection closed after a refusal goes on reading (and
// dropping) what the client still sends: closing with bytes unread would
// reset the connection, and the client could lose the answer.
constexpr std::chrono::seconds LINGER_TIME{2};
// When a deadline has cancelled a read whose data was on its way already,
// how long the read may take to notice before the connection is closed.
constexpr std::chrono::seconds CANCEL_GRACE{1};
constexpr std::chrono::milliseconds REPEAT_AFTER{10};
constexpr std::size_t ENDLESS_PIECE = 64 * 1024;
// A body is written in slices, each within io_timeout.
constexpr std::size_t WRITE_SLICE = 256 * 1024;

// The answers the front gives of its own, to requests it cannot hand on.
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

Reply refusal(int status) {
  Reply reply;
  reply.status = status;
  for (const Refusal& known : REFUSALS) {
    if (known.status == status) reply.body = std::string(R"({"detail": ")") + known.detail + "\"}";
  }
  reply.close = true;
  return reply;
}

// The most a field's name or value may hold in Beast's fields (with room
// for its ": " and line break).
constexpr std::size_t FIELD_ROOM = std::numeric_limits<std::uint16_t>::max() - 2;

// The head of an answer as it goes out: Beast writes the status line and
// the fields; a field too large for Beast's fields (a hostile answer's
// padding) goes in as a line of its own.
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

bool carries_body(http::verb method) {
  return method == http::verb::post || method == http::verb::put || method == http::verb::patch ||
         method == http::verb::delete_;
}

// Interim answers without an end: a block of whole heads, written again
// and again.
const std::string& interim_heads() {
  static const std::string heads = [] {
    const std::string round =
        "HTTP/1.1 100 Continue\r\n\r\n"
        "HTTP/1.1 102 Processing\r\n\r\n"
        "HTTP/1.1 103 Early Hints\r\nLink: </style.css>; rel=preload\r\n\r\n";
    std::string block;
    while (block.size() < ENDLESS_PIECE) block += round;
    return block;
  }();
  return heads;
}

template <class Stream>
class Connection final : public LiveConnection,
                         public std::enable_shared_from_this<Connection<Stream>> {
  static constexpr bool TLS = !std::is_same_v<Stream, tcp::socket>;

 public:
  template <class... StreamArgs>
  explicit Connection(const FrontContext& context, StreamArgs&&... stream_args)
      : context_(context),
        limits_(context.limits),
        stream_(std::forward<StreamArgs>(stream_args)...),
        timer_(stream_.get_executor()) {}
  ~Connection() override { context_.connections.leave(this); }

  void start() {
    error_code ignored;
    remote_port_ = socket().remote_endpoint(ignored).port();
    if constexpr (TLS) {
      arm_closing(Clock::now() + limits_.head_deadline);
      stream_.async_handshake(net::ssl::stream_base::server,
                              [self = this->shared_from_this()](error_code error) {
                                if (self->closed_) return;
                                if (error) return self->close(false);
                                self->begin_request(true);
                              });
    } else {
      begin_request(true);
    }
  }

  void shut_down() override {
    net::post(stream_.get_executor(),
              [self = this->shared_from_this()] { self->close(self->held_); });
  }

  // Past the cap: refused without a worker's time, synchronously.
  void refuse_at_once() {
    error_code ignored;
    if constexpr (!TLS) {
      const Reply refused = refusal(503);
      const std::string text = render_head(refused, false, false) + refused.body;
      socket().non_blocking(true, ignored);
      socket().write_some(net::buffer(text), ignored);
      socket().shutdown(tcp::socket::shutdown_send, ignored);
      char dropped[4096];
      while (socket().read_some(net::buffer(dropped), ignored) > 0) {
      }
    }
    close(false);
  }

 private:
  enum class After { next_request, close, linger };

  tcp::socket& socket() { return beast::get_lowest_layer(stream_); }

  // --- deadlines: one timer, whose every new use replaces the last.

  void schedule(Clock::time_point at, std::function<void()> then) {
    const std::uint64_t generation = ++generation_;
    timer_.expires_at(at);
    timer_.async_wait(
        [self = this->shared_from_this(), generation, then = std::move(then)](error_code error) {
          if (error || generation != self->generation_ || self->closed_) return;
          then();
        });
  }
  void disarm() {
    ++generation_;
    timer_.cancel();
  }
  // Past the deadline the connection is closed.
  void arm_closing(Clock::time_point at) {
    expired_ = false;
    schedule(at, [this] { close(false); });
  }
  // Past the deadline the reads are cancelled, so that their handler sees
  // expired_ and answers 408; a read that misses the cancellation gets
  // CANCEL_GRACE, then the connection is closed.
  void arm_answering(Clock::time_point at) {
    expired_ = false;
    schedule(at, [this] {
      error_code ignored;
      socket().cancel(ignored);
      schedule(Clock::now() + CANCEL_GRACE, [this] { close(false); });
      expired_ = true;
    });
  }

  // --- reading

  template <class Then>
  void read_some(Then then) {
    stream_.async_read_some(buffer_.prepare(READ_SIZE),
                            [self = this->shared_from_this(), then = std::move(then)](
                                error_code error, std::size_t n) mutable {
                              if (self->closed_) return;
                              self->buffer_.commit(n);
                              then(error);
                            });
  }

  void begin_request(bool first) {
    head_parser_.emplace();
    head_parser_->header_limit(static_cast<std::uint32_t>(limits_.max_head));
    // The service weighs the announced length itself, once it has the head.
    // (No limit, boost::none, is taken as a limit below every length.)
    head_parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
    body_parser_.reset();
    raw_body_.clear();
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

  void read_head() {
    request_start_ = Clock::now();
    arm_answering(request_start_ + limits_.head_deadline);
    parse_head();
  }

  void parse_head() {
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

  int head_refusal(error_code error) {
    if (error != http::error::header_limit) return 400;
    // Past the head's limit: the request line's fault when it has not ended.
    if (!head_parser_->get().target().empty()) return 431;
    const std::string_view unread(static_cast<const char*>(buffer_.data().data()), buffer_.size());
    return unread.substr(0, limits_.max_line).find('\n') == std::string_view::npos ? 414 : 431;
  }

  void on_head() {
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
    head_.body_to_end = !head_.content_length && !head_.chunked && carries_body(message.method());
    keep_alive_ = message.keep_alive() && !head_.body_to_end;

    decision_ = context_.handler.on_head(head_);
    if (decision_.answer) return send(std::move(*decision_.answer), true);
    if (!head_.may_have_body()) return finish(std::string());
    if (head_.content_length && *head_.content_length > decision_.body_cap) return body_too_large();
    if (beast::iequals(message[http::field::expect], "100-continue")) {
      Reply go_on;
      go_on.status = 100;
      head_text_ = render_head(go_on, false, true);
      return write_raw(net::buffer(head_text_), [this] { read_body(); });
    }
    read_body();
  }

  void read_body() {
    if (head_.body_to_end) return read_body_to_end();
    body_parser_.emplace(std::move(*head_parser_));
    body_parser_->body_limit(decision_.body_cap);
    body_parser_->eager(true);
    parse_body();
  }

  // The request's deadline, or an earlier one when nothing arrives for
  // io_timeout.
  void arm_body_deadline(std::size_t received) {
    const std::uint64_t bytes = std::max<std::uint64_t>(head_.content_length.value_or(0), received);
    const auto at_rate = std::chrono::milliseconds(bytes * 1000 / limits_.min_body_rate);
    arm_answering(std::min(request_start_ + limits_.request_deadline + at_rate,
                           Clock::now() + limits_.io_timeout));
  }

  void parse_body() {
    if (buffer_.size() > 0) {
      error_code error;
      buffer_.consume(body_parser_->put(buffer_.data(), error));
      if (error == http::error::body_limit) return body_too_large();
      if (error && error != http::error::need_more) return refuse(400);
      std::string& body = body_parser_->get().body();
      if (body_parser_->is_done()) return finish(std::move(body));
      if (decision_.hold && decision_.hold(body)) return hold();
      // A chunk's size line or the trailer, which the parser keeps whole
      // until its end: no honest one comes near this.
      if (buffer_.size() > limits_.max_head) return refuse(400);
    }
    arm_body_deadline(body_parser_->get().body().size());
    read_some([this](error_code error) {
      if (expired_) return body_too_slow();
      if (error) return close(false);
      parse_body();
    });
  }

  void read_body_to_end() {
    const std::string_view arrived(static_cast<const char*>(buffer_.data().data()), buffer_.size());
    if (raw_body_.size() + arrived.size() > decision_.body_cap) return body_too_large();
    raw_body_.append(arrived);
    buffer_.consume(arrived.size());
    if (decision_.hold && decision_.hold(raw_body_)) return hold();
    arm_body_deadline(raw_body_.size());
    read_some([this](error_code error) {
      if (expired_) return body_too_slow();
      if (error == net::error::eof || error == net::ssl::error::stream_truncated) {
        if (raw_body_.size() + buffer_.size() > decision_.body_cap) return body_too_large();
        raw_body_.append(static_cast<const char*>(buffer_.data().data()), buffer_.size());
        buffer_.consume(buffer_.size());
        return finish(std::move(raw_body_));
      }
      if (error) return close(false);
      read_body_to_end();
    });
  }

  void finish(std::string body) {
    disarm();
    send(context_.handler.answer(head_, std::move(body)), false);
  }
  void body_too_large() { deliver(context_.handler.body_too_large(head_), After::linger); }
  void body_too_slow() { deliver(context_.handler.body_too_slow(head_), After::linger); }
  // Reads no more and answers nothing, until the front stops. With no
  // operation pending, nothing else keeps the connection alive.
  void hold() {
    held_ = true;
    disarm();
    keep_alive_while_held_ = this->shared_from_this();
  }

  // --- answering

  void send(Deferred deferred, bool linger) {
    disarm();
    const After after = linger ? After::linger : After::next_request;
    if (deferred.wait <= std::chrono::milliseconds(0)) return deliver(deferred.reply(), after);
    schedule(Clock::now() + deferred.wait,
             [this, reply = std::move(deferred.reply), after] { deliver(reply(), after); });
  }

  void deliver(Reply reply, After after) {
    reply_ = std::move(reply);
    after_ = after;
    if (after_ == After::next_request && (reply_.close || !keep_alive_)) after_ = After::close;
    const bool keep_alive = after_ == After::next_request;
    using Delivery = Reply::Delivery;
    switch (reply_.delivery) {
      case Delivery::dropped: {
        error_code ignored;
        socket().shutdown(tcp::socket::shutdown_both, ignored);
        return close(false);
      }
      case Delivery::whole:
        head_text_ = render_head(reply_, false, keep_alive);
        return write_whole();
      case Delivery::cut_after_head:
        head_text_ = render_head(reply_, false, keep_alive);
        return write_raw(net::buffer(head_text_), [this] { close(false); });
      case Delivery::trickled:
      case Delivery::endless_body:
        head_text_ = render_head(reply_, true, keep_alive);
        return write_raw(net::buffer(head_text_), [this] { write_chunks(0); });
      case Delivery::endless_interim:
        return write_interim();
    }
  }

  // The head and the body's first slice in one write, then the rest.
  void write_whole() {
    const std::size_t first = std::min(reply_.body.size(), WRITE_SLICE);
    const std::array<net::const_buffer, 2> buffers{net::buffer(head_text_),
                                                   net::buffer(reply_.body.data(), first)};
    write_raw(buffers, [this, first] { write_body_from(first); });
  }
  void write_body_from(std::size_t offset) {
    if (offset >= reply_.body.size()) return answered();
    const std::size_t slice = std::min(reply_.body.size() - offset, WRITE_SLICE);
    write_raw(net::buffer(reply_.body.data() + offset, slice),
              [this, offset, slice] { write_body_from(offset + slice); });
  }

  template <class Buffers>
  void write_raw(const Buffers& buffers, std::function<void()> then) {
    arm_closing(Clock::now() + limits_.io_timeout);
    net::async_write(
        stream_, buffers,
        [self = this->shared_from_this(), then = std::move(then)](error_code error, std::size_t) {
          if (self->closed_) return;
          if (error) return self->close(false);
          self->disarm();
          then();
        });
  }

  // The chunks of a trickled or endless body, from offset on.
  void write_chunks(std::size_t offset) {
    const std::string& body = reply_.body;
    if (reply_.delivery == Reply::Delivery::endless_body) {
      static const std::string SPACES(ENDLESS_PIECE, ' ');
      const std::string_view piece =
          offset < body.size() ? std::string_view(body).substr(offset) : std::string_view(SPACES);
      return write_raw(http::make_chunk(net::buffer(piece.data(), piece.size())),
                       [this, offset, piece] { write_chunks(offset + piece.size()); });
    }
    if (offset >= body.size()) return write_raw(http::make_chunk_last(), [this] { answered(); });
    const std::size_t piece =
        std::min(body.size() / static_cast<std::size_t>(std::max(reply_.pieces, 1)) + 1,
                 body.size() - offset);
    schedule(Clock::now() + reply_.pause, [this, offset, piece] {
      write_raw(http::make_chunk(net::buffer(reply_.body.data() + offset, piece)),
                [this, offset, piece] { write_chunks(offset + piece); });
    });
  }

  void write_interim() {
    write_raw(net::buffer(interim_heads()), [this] { write_interim(); });
  }

  void answered() {
    if (reply_.twice && !repeated_) {
      repeated_ = true;
      return schedule(Clock::now() + REPEAT_AFTER, [this] { write_whole(); });
    }
    switch (after_) {
      case After::next_request:
        return begin_request(false);
      case After::close:
        return close(false);
      case After::linger:
        return linger();
    }
  }

  void refuse(int status) { deliver(refusal(status), After::linger); }

  void linger() {
    error_code ignored;
    socket().shutdown(tcp::socket::shutdown_send, ignored);
    arm_closing(Clock::now() + LINGER_TIME);
    drain();
  }
  // Below TLS, whose records no longer matter.
  void drain() {
    buffer_.clear();
    socket().async_read_some(buffer_.prepare(READ_SIZE),
                             [self = this->shared_from_this()](error_code error, std::size_t) {
                               if (self->closed_) return;
                               if (error) return self->close(false);
                               self->drain();
                             });
  }

  void close(bool reset) {
    if (closed_) return;
    closed_ = true;
    disarm();
    error_code ignored;
    // A reset tells a client still sending that nobody reads, where a plain
    // close could leave it waiting on a full window.
    if (reset) socket().set_option(net::socket_base::linger(true, 0), ignored);
    socket().close(ignored);
    keep_alive_while_held_.reset();
  }

  const FrontContext context_;
  const ServiceLimits& limits_;
  Stream stream_;
  net::steady_timer timer_;
  std::uint64_t generation_ = 0;
  bool expired_ = false;
  bool closed_ = false;
  bool held_ = false;
  std::shared_ptr<Connection> keep_alive_while_held_;
  int remote_port_ = 0;

  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::empty_body>> head_parser_;
  std::optional<http::request_parser<http::string_body>> body_parser_;
  std::string raw_body_;  // of a body that runs to the end of the stream
  RequestHead head_;
  HeadDecision decision_;
  Clock::time_point request_start_;
  bool keep_alive_ = true;

  Reply reply_;
  After after_ = After::next_request;
  bool repeated_ = false;
  std::string head_text_;  // of the answer being written
};

template <class Stream, class... StreamArgs>
void serve(const FrontContext& context, StreamArgs&&... stream_args) {
  auto connection =
      std::make_shared<Connection<Stream>>(context, std::forward<StreamArgs>(stream_args)...);
  if (!context.connections.admit(connection)) return connection->refuse_at_once();
  connection->start();
}

}  // namespace

void serve_connection(tcp::socket socket, net::ssl::context* tls, const FrontContext& context) {
  // A head and a body's slices, or chunks, go out in writes of their own;
  // none is to wait for the client's delayed acknowledgement.
  error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  if (tls != nullptr) {
    serve<net::ssl::stream<tcp::socket>>(context, std::move(socket), *tls);
  } else {
    serve<tcp::socket>(context, std::move(socket));
  }
}

}  // namespace orvelle::sandbox::front
