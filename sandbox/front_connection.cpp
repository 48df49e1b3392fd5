// A connection's stream, plain or TLS, and its start and end. Beast's
// parser reads each request from what arrives (head_reading.cpp,
// body_reading.cpp) under the deadlines of ServiceLimits
// (connection_deadlines.cpp), and the answers go out with heads that Beast
// writes (answer_writing.cpp).
#include "sandbox/front_connection.h"

#include <boost/asio/post.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <type_traits>

#include "sandbox/answer_heads.h"
#include "sandbox/served_connection.h"

namespace orvelle::sandbox::front {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using error_code = boost::system::error_code;

// How long a connection closed after a refusal goes on reading (and
// dropping) what the client still sends: closing with bytes unread would
// reset the connection, and the client could lose the answer.
constexpr std::chrono::seconds LINGER_TIME{2};
constexpr std::size_t DRAIN_SIZE = 64 * 1024;

template <class Stream>
class StreamConnection final : public ServedConnection {
  static constexpr bool TLS = !std::is_same_v<Stream, tcp::socket>;

 public:
  template <class... StreamArgs>
  StreamConnection(const FrontContext& context, tcp::socket socket, StreamArgs&... stream_args)
      : ServedConnection(context, socket.get_executor()),
        stream_(std::move(socket), stream_args...) {}

 private:
  bool encrypted() const override { return TLS; }
  tcp::socket& socket() override { return boost::beast::get_lowest_layer(stream_); }
  void handshake(std::function<void(error_code)> then) override {
    if constexpr (TLS) {
      stream_.async_handshake(net::ssl::stream_base::server, std::move(then));
    } else {
      then({});
    }
  }
  void read_into(net::mutable_buffer into,
                 std::function<void(error_code, std::size_t)> then) override {
    stream_.async_read_some(into, std::move(then));
  }
  void write_all(std::vector<net::const_buffer> buffers,
                 std::function<void(error_code)> then) override {
    net::async_write(stream_, std::move(buffers),
                     [then = std::move(then)](error_code error, std::size_t) { then(error); });
  }

  Stream stream_;
};

template <class Stream, class... StreamArgs>
void serve(const FrontContext& context, tcp::socket socket, StreamArgs&... stream_args) {
  auto connection =
      std::make_shared<StreamConnection<Stream>>(context, std::move(socket), stream_args...);
  if (!context.connections.admit(connection)) return connection->refuse_at_once();
  connection->start();
}

}  // namespace

ServedConnection::ServedConnection(const FrontContext& context,
                                   const net::any_io_executor& executor)
    : context_(context), limits_(context.limits), timer_(executor) {}

ServedConnection::~ServedConnection() { context_.connections.leave(this); }

void ServedConnection::start() {
  error_code ignored;
  remote_port_ = socket().remote_endpoint(ignored).port();
  if (!encrypted()) return begin_request(true);
  arm_closing(Clock::now() + limits_.head_deadline);
  handshake([self = shared_from_this()](error_code error) {
    if (self->closed_) return;
    if (error) return self->close(false);
    self->begin_request(true);
  });
}

void ServedConnection::shut_down() {
  net::post(timer_.get_executor(), [self = shared_from_this()] { self->close(self->held_); });
}

void ServedConnection::refuse_at_once() {
  error_code ignored;
  if (!encrypted()) {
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

void ServedConnection::linger() {
  error_code ignored;
  socket().shutdown(tcp::socket::shutdown_send, ignored);
  arm_closing(Clock::now() + LINGER_TIME);
  drain();
}

// Below TLS, whose records no longer matter.
void ServedConnection::drain() {
  buffer_.clear();
  socket().async_read_some(buffer_.prepare(DRAIN_SIZE),
                           [self = shared_from_this()](error_code error, std::size_t) {
                             if (self->closed_) return;
                             if (error) return self->close(false);
                             self->drain();
                           });
}

void ServedConnection::close(bool reset) {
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
