#pragma once

#include <curl/curl.h>

#include <map>

// The sockets of the client's connections, watched for answers that no
// request asked for. HTTP/1.1 gives an answer no mark of the request it
// answers: the next one on the connection is taken for it. A service, or a
// proxy in front of it, that answers a request twice leaves the second
// answer waiting on the idle connection, and libcurl, which keeps a
// connection that has bytes to read for alive, would read it as the answer
// to the next request sent there. So before a request goes out on a
// connection that has carried one before, the connection is looked at: bytes
// waiting there make it unfit, and the request goes on another.
namespace orvelle::service {

class ConnectionSockets {
 public:
  ConnectionSockets() = default;
  ConnectionSockets(const ConnectionSockets&) = delete;
  ConnectionSockets& operator=(const ConnectionSockets&) = delete;

  // Opens and closes easy's sockets through this, which must outlive every
  // connection that easy opens.
  void watch(CURL* easy);

  // A request is about to be sent on the connection of local_port. Returns
  // false when that connection is unfit for it: it has carried a request
  // before, carries none now, and bytes have arrived on it meanwhile. A
  // connection that is new, that carries other requests (multiplexed) or
  // has carried HTTP/2, whose frames each name their request, is fit.
  bool fit_for_request(int local_port);
  // The request sent on the connection of local_port is done; http2: it
  // went over HTTP/2.
  void request_done(int local_port, bool http2);

 private:
  struct Socket {
    int local_port = 0;  // 0 until known
    int requests = 0;    // in flight on it now
    bool carried = false;
    bool http2 = false;
  };
  static curl_socket_t open_socket(void* sockets, curlsocktype purpose, curl_sockaddr* address);
  static int close_socket(void* sockets, curl_socket_t socket);
  // The socket of the connection of local_port, or nullptr when none is
  // known.
  Socket* find(int local_port);

  std::map<curl_socket_t, Socket> sockets_;
  std::map<int, curl_socket_t> by_port_;
};

}  // namespace orvelle::service
