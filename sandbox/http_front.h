#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sandbox/service_limits.h"

// The sandbox's HTTP/1.1 and HTTPS serving, on Boost.Beast over Asio: it
// accepts connections, reads each request under ServiceLimits and sends
// the answers a RequestHandler decides on. It knows nothing of the
// service's API; the handler knows nothing of sockets.
namespace orvelle::sandbox {

// A request's head, as it arrived.
struct RequestHead {
  std::string method;
  std::string target;                                       // as sent
  std::vector<std::pair<std::string, std::string>> fields;  // in order, names as sent
  int remote_port = 0;
  std::optional<std::uint64_t> content_length;
  bool chunked = false;
  // Neither a length nor chunks, on a method that carries a body (POST,
  // PUT, PATCH, DELETE): the body runs to the end of what the client sends.
  bool body_to_end = false;

  bool may_have_body() const { return chunked || body_to_end || content_length.value_or(0) > 0; }
  // The first value of a field (name in any case), or empty.
  std::string field(std::string_view name) const;
};

// An answer, and how it goes out.
struct Reply {
  enum class Delivery {
    whole,
    dropped,          // the connection is closed instead
    cut_after_head,   // the status line and headers announce a body; then closed
    trickled,         // the body in `pieces` chunks, each after `pause`
    endless_body,     // the body in chunks, then spaces without end
    endless_interim,  // interim heads without end (100 Continue and the like), never an answer
  };
  int status = 200;
  std::vector<std::pair<std::string, std::string>> fields;  // beside Content-Type and framing
  std::string body;                                         // JSON; none goes out with 204
  Delivery delivery = Delivery::whole;
  int pieces = 0;
  std::chrono::milliseconds pause{0};
  // A whole answer goes out once more, as a write of its own about 10 ms
  // after the first, while the connection waits for its next request.
  bool twice = false;
  // The connection is closed after the answer.
  bool close = false;
};

// An answer decided on once a wait is over: the wait is the delay a script
// or --latency asks for, and holds up no other connection.
struct Deferred {
  std::chrono::milliseconds wait{0};
  // Called once, after the wait, unless the front stops first.
  std::function<Reply()> reply;
};

// What the service decides on a request's head, before any of its body is
// read.
struct HeadDecision {
  // Given: the answer, sent without reading the body; the connection is
  // closed after it.
  std::optional<Deferred> answer;
  // The most body bytes the request may have; past them it is answered with
  // body_too_large and its connection closed.
  std::size_t body_cap = 0;
  // Asked with the body so far as it arrives; true holds the request: no
  // more of it is read, and it stays unanswered until the front stops,
  // which resets the connection.
  std::function<bool(std::string_view body_so_far)> hold;
};

// The service behind the front. Its functions are called from the front's
// threads, for different connections at once.
class RequestHandler {
 public:
  virtual ~RequestHandler() = default;
  virtual HeadDecision on_head(const RequestHead& head) = 0;
  // The answer to a request that arrived whole.
  virtual Deferred answer(const RequestHead& head, std::string body) = 0;
  // The answers to a body past its cap (413) and to a request whose body
  // did not arrive in time (408).
  virtual Reply body_too_large(const RequestHead& head) = 0;
  virtual Reply body_too_slow(const RequestHead& head) = 0;
};

class HttpFront {
 public:
  // HTTPS when a certificate is given. The handler and the limits must
  // outlive the front. Throws std::runtime_error when the certificate or
  // the key cannot be used.
  HttpFront(RequestHandler& handler, const ServiceLimits& limits,
            const std::filesystem::path& certificate, const std::filesystem::path& private_key);
  // Stops.
  ~HttpFront();
  HttpFront(const HttpFront&) = delete;
  HttpFront& operator=(const HttpFront&) = delete;

  // Listens on 127.0.0.1:port (0: a free one) and serves from background
  // threads; returns the port. Callable once. Throws std::runtime_error
  // naming the port when it cannot listen there (taken by another server,
  // say: the port is never shared).
  int listen(int port);
  // Closes the listening socket and every connection (resetting those whose
  // request is held) and waits for the threads. Idempotent.
  void stop();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The versions of the libraries the front is built on, for --version.
std::string front_library_versions();

}  // namespace orvelle::sandbox
