// Writing the answers, in the shapes the scripted faults ask for: whole,
// dropped, cut after the head, trickled, without end, interim heads
// without end, and sent twice.
#include <algorithm>
#include <array>
#include <boost/beast/http/chunk_encode.hpp>

#include "sandbox/answer_heads.h"
#include "sandbox/served_connection.h"

namespace orvelle::sandbox::front {
namespace {

namespace net = boost::asio;
namespace http = boost::beast::http;

constexpr std::chrono::milliseconds REPEAT_AFTER{10};
constexpr std::size_t ENDLESS_PIECE = 64 * 1024;
// A body is written in slices, each within io_timeout.
constexpr std::size_t WRITE_SLICE = 256 * 1024;

// A chunk's buffers, and the chunk that holds its size line.
template <class Chunk>
std::pair<std::vector<net::const_buffer>, std::shared_ptr<const void>> chunk_buffers(Chunk chunk) {
  auto kept = std::make_shared<const Chunk>(std::move(chunk));
  return {{net::buffer_sequence_begin(*kept), net::buffer_sequence_end(*kept)}, kept};
}

}  // namespace

void ServedConnection::send(Deferred deferred, bool linger) {
  disarm();
  const After after = linger ? After::linger : After::next_request;
  if (deferred.wait <= std::chrono::milliseconds(0)) return deliver(deferred.reply(), after);
  schedule(Clock::now() + deferred.wait,
           [this, reply = std::move(deferred.reply), after] { deliver(reply(), after); });
}

void ServedConnection::deliver(Reply reply, After after) {
  reply_ = std::move(reply);
  after_ = after;
  if (after_ == After::next_request && (reply_.close || !keep_alive_)) after_ = After::close;
  const bool keep_alive = after_ == After::next_request;
  using Delivery = Reply::Delivery;
  switch (reply_.delivery) {
    case Delivery::dropped: {
      error_code ignored;
      socket().shutdown(net::ip::tcp::socket::shutdown_both, ignored);
      return close(false);
    }
    case Delivery::whole:
      head_text_ = render_head(reply_, false, keep_alive);
      return write_whole();
    case Delivery::cut_after_head:
      head_text_ = render_head(reply_, false, keep_alive);
      return write_raw({net::buffer(head_text_)}, [this] { close(false); });
    case Delivery::trickled:
    case Delivery::endless_body:
      head_text_ = render_head(reply_, true, keep_alive);
      return write_raw({net::buffer(head_text_)}, [this] { write_chunks(0); });
    case Delivery::endless_interim:
      return write_interim();
  }
}

// The head and the body's first slice in one write, then the rest.
void ServedConnection::write_whole() {
  const std::size_t first = std::min(reply_.body.size(), WRITE_SLICE);
  write_raw({net::buffer(head_text_), net::buffer(reply_.body.data(), first)},
            [this, first] { write_body_from(first); });
}

void ServedConnection::write_body_from(std::size_t offset) {
  if (offset >= reply_.body.size()) return answered();
  const std::size_t slice = std::min(reply_.body.size() - offset, WRITE_SLICE);
  write_raw({net::buffer(reply_.body.data() + offset, slice)},
            [this, offset, slice] { write_body_from(offset + slice); });
}

void ServedConnection::write_raw(std::vector<net::const_buffer> buffers, std::function<void()> then,
                                 std::shared_ptr<const void> kept) {
  arm_closing(Clock::now() + limits_.io_timeout);
  write_all(std::move(buffers), [self = shared_from_this(), then = std::move(then),
                                 kept = std::move(kept)](error_code error) {
    if (self->closed_) return;
    if (error) return self->close(false);
    self->disarm();
    then();
  });
}

// The chunks of a trickled or endless body, from offset on.
void ServedConnection::write_chunks(std::size_t offset) {
  const std::string& body = reply_.body;
  if (reply_.delivery == Reply::Delivery::endless_body) {
    static const std::string SPACES(ENDLESS_PIECE, ' ');
    const std::string_view piece =
        offset < body.size() ? std::string_view(body).substr(offset) : std::string_view(SPACES);
    auto [buffers, kept] = chunk_buffers(http::make_chunk(net::buffer(piece.data(), piece.size())));
    return write_raw(
        std::move(buffers), [this, offset, piece] { write_chunks(offset + piece.size()); },
        std::move(kept));
  }
  if (offset >= body.size()) {
    auto [buffers, kept] = chunk_buffers(http::make_chunk_last());
    return write_raw(
        std::move(buffers), [this] { answered(); }, std::move(kept));
  }
  const std::size_t piece = std::min(
      body.size() / static_cast<std::size_t>(std::max(reply_.pieces, 1)) + 1, body.size() - offset);
  schedule(Clock::now() + reply_.pause, [this, offset, piece] {
    auto [buffers, kept] =
        chunk_buffers(http::make_chunk(net::buffer(reply_.body.data() + offset, piece)));
    write_raw(
        std::move(buffers), [this, offset, piece] { write_chunks(offset + piece); },
        std::move(kept));
  });
}

void ServedConnection::write_interim() {
  write_raw({net::buffer(interim_heads())}, [this] { write_interim(); });
}

void ServedConnection::answered() {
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

void ServedConnection::refuse(int status) { deliver(refusal(status), After::linger); }

}  // namespace orvelle::sandbox::front
