#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <cstddef>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "sandbox/http_front.h"

// The connections of HttpFront (http_front.cpp accepts them; each is
// served by front_connection.cpp).
namespace orvelle::sandbox::front {

// A connection being served, as the registry sees it.
class LiveConnection {
 public:
  virtual ~LiveConnection() = default;
  // Ends the connection, from any thread: closed, or reset when its request
  // is held.
  virtual void shut_down() = 0;
};

// The connections being served: at most a cap of them, and every one ended
// when the front stops. Thread-safe.
class LiveConnections {
 public:
  explicit LiveConnections(std::size_t cap) : cap_(cap) {}
  // Whether the connection may be served: false past the cap, and once
  // shut_down_all has been called.
  bool admit(const std::shared_ptr<LiveConnection>& connection);
  void leave(const LiveConnection* connection);
  // Admits no more, and shuts down every connection served.
  void shut_down_all();

 private:
  std::mutex mutex_;
  const std::size_t cap_;
  bool closed_ = false;
  std::unordered_map<const LiveConnection*, std::weak_ptr<LiveConnection>> live_;
};

struct FrontContext {
  RequestHandler& handler;
  const ServiceLimits& limits;
  LiveConnections& connections;
};

// Serves an accepted connection until the client leaves, a limit ends it or
// the front stops; over TLS when tls is given. Past the cap it is refused
// at once: answered 503 (plain HTTP) or closed (TLS, whose handshake alone
// would cost what the cap saves). The context must outlive the connection.
void serve_connection(boost::asio::ip::tcp::socket socket, boost::asio::ssl::context* tls,
                      const FrontContext& context);

}  // namespace orvelle::sandbox::front
