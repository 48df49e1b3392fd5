#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sandbox/body_reading.h"
#include "sandbox/front_connection.h"

// One connection served by the front, request after request. Its parts
// live in files of their own: front_connection.cpp (the stream under it,
// plain or TLS, its start and its end), head_reading.cpp, the body's in
// body_reading.cpp, connection_deadlines.cpp and answer_writing.cpp.
namespace orvelle::sandbox::front {

using Clock = std::chrono::steady_clock;

// The moment a body must have arrived by: the request's deadline with its
// body at the least rate (the announced length, or the bytes so far when
// more have come), or sooner when nothing arrives for io_timeout.
Clock::time_point body_deadline(const ServiceLimits& limits, Clock::time_point request_start,
                                std::optional<std::uint64_t> announced, std::size_t received,
                                Clock::time_point now);

class ServedConnection : public LiveConnection,
                         public std::enable_shared_from_this<ServedConnection> {
 public:
  using error_code = boost::system::error_code;

  ~ServedConnection() override;
  void start();
  void shut_down() override;
  // Past the cap: refused without a worker's time, synchronously.
  void refuse_at_once();

 protected:
  ServedConnection(const FrontContext& context, const boost::asio::any_io_executor& executor);

  // The stream's own part.
  virtual bool encrypted() const = 0;
  virtual boost::asio::ip::tcp::socket& socket() = 0;
  virtual void handshake(std::function<void(error_code)> then) = 0;
  virtual void read_into(boost::asio::mutable_buffer into,
                         std::function<void(error_code, std::size_t)> then) = 0;
  // Writes every byte of the buffers, which stay valid until then.
  virtual void write_all(std::vector<boost::asio::const_buffer> buffers,
                         std::function<void(error_code)> then) = 0;

 private:
  enum class After { next_request, close, linger };

  // connection_deadlines.cpp: one timer, whose every new use replaces the
  // last.
  void schedule(Clock::time_point at, std::function<void()> then);
  void disarm();
  void arm_closing(Clock::time_point at);
  void arm_answering(Clock::time_point at);
  void arm_body_deadline(std::size_t received);

  // head_reading.cpp
  void read_some(std::function<void(error_code)> then);
  void begin_request(bool first);
  void read_head();
  void parse_head();
  int head_refusal(error_code error);
  void on_head();

  // body_reading.cpp
  void read_body();
  void read_more_body();
  bool settle(BodyReading::Progress progress);
  void finish(std::string body);
  void hold();

  // answer_writing.cpp
  void send(Deferred deferred, bool linger);
  void deliver(Reply reply, After after);
  void write_whole();
  void write_body_from(std::size_t offset);
  // Writes the buffers, keeping what they point into (a chunk's size line)
  // until they have gone, then goes on with then; a write still for
  // io_timeout ends the connection.
  void write_raw(std::vector<boost::asio::const_buffer> buffers, std::function<void()> then,
                 std::shared_ptr<const void> kept = {});
  void write_chunks(std::size_t offset);
  void write_interim();
  void answered();
  void refuse(int status);

  // front_connection.cpp
  void linger();
  void drain();
  void close(bool reset);

  const FrontContext context_;
  const ServiceLimits& limits_;
  boost::asio::steady_timer timer_;
  std::uint64_t generation_ = 0;
  bool expired_ = false;
  bool closed_ = false;
  bool held_ = false;
  std::shared_ptr<ServedConnection> keep_alive_while_held_;
  int remote_port_ = 0;

  boost::beast::flat_buffer buffer_;
  std::optional<boost::beast::http::request_parser<boost::beast::http::empty_body>> head_parser_;
  std::optional<BodyReading> body_;
  RequestHead head_;
  HeadDecision decision_;
  Clock::time_point request_start_;
  bool keep_alive_ = true;

  Reply reply_;
  After after_ = After::next_request;
  bool repeated_ = false;
  std::string head_text_;  // of the answer being written
};

}  // namespace orvelle::sandbox::front
