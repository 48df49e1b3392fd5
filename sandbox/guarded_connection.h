#pragma once

#include <httplib.h>
#include <openssl/ssl.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "sandbox/service_limits.h"

// One client connection as the sandbox serves it. The HTTP library reads
// a request's head without a deadline and without bounds on its lines, and
// bounds no body but one whose length is announced (and even that one it
// reads to its end before it refuses). So the sandbox reads every head
// itself, under ServiceLimits, before it lets the library parse it, and
// counts the body bytes the library reads.
namespace orvelle::sandbox {

class GuardedConnection : public httplib::Stream {
 public:
  using Clock = std::chrono::steady_clock;
  // Parses and answers one request from the stream; false ends the
  // connection.
  using ProcessRequest = std::function<bool(httplib::Stream&)>;

  // Serves the connected socket (already through the TLS handshake when
  // ssl is given) until the client leaves, a limit is reached, stopped()
  // holds or the request asks to close. Owns neither the socket nor ssl.
  GuardedConnection(int socket, SSL* ssl, const ServiceLimits& limits);
  void serve(const ProcessRequest& process, const std::function<bool()>& stopped);

  // The connection whose request this thread is handling, or nullptr: the
  // library gives handlers no hold on their connection.
  static GuardedConnection* current();
  // Closes the connection after the answer: a request answered without its
  // body being read.
  void close_after_answer() { close_after_answer_ = true; }
  // Whether the request's body went past ServiceLimits::max_body.
  bool body_over_limit() const { return body_over_limit_; }
  // Sends the answer to the current request once more, whole, as a write
  // of its own, this long after the first has gone out; then the
  // connection goes on as usual. A faulty service, for the tests.
  void answer_twice(std::chrono::milliseconds after) { repeat_after_ = after; }

  // httplib::Stream
  bool is_readable() const override;
  bool is_writable() const override;
  ssize_t read(char* ptr, std::size_t size) override;
  ssize_t write(const char* ptr, std::size_t size) override;
  void get_remote_ip_and_port(std::string& ip, int& port) const override;
  void get_local_ip_and_port(std::string& ip, int& port) const override;
  int socket() const override { return socket_; }

  // Writes a whole short answer of its own (a refusal) with the given
  // status, and "Connection: close".
  void refuse(int status);
  // Closes the sending side, then reads and drops what the client still
  // sends for a moment: closing with data unread would reset the
  // connection, and the client could lose the answer.
  void linger();

 private:
  enum class HeadResult { complete, closed, refused };
  // Waits for the next request and reads its head into buffer_.
  HeadResult read_head(bool first);
  // Reads what arrives into buffer_ by the deadline; 0 at the end of the
  // stream or on an error, -1 when the deadline passed.
  ssize_t receive(Clock::time_point deadline);
  // Waits until the socket is ready for events or the deadline passes.
  bool wait_for(short events, Clock::time_point deadline) const;

  int socket_;
  SSL* ssl_;
  const ServiceLimits& limits_;
  std::string buffer_;  // received; the library has had its first offset_ bytes
  std::size_t offset_ = 0;
  std::size_t head_left_ = 0;  // bytes of the current request's head not yet handed out
  std::size_t body_read_ = 0;  // body bytes of the current request handed out
  bool close_after_answer_ = false;
  bool body_over_limit_ = false;
  std::optional<std::chrono::milliseconds> repeat_after_;
  std::string answer_;  // what went out for the current request, while it is to be repeated
};

}  // namespace orvelle::sandbox
