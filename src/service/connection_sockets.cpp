/*
 * Keeps a record of the sockets libcurl opens for the handles passed to watch(), so that a
 * connection can be checked for unasked bytes just before a request goes out on it. The open and
 * close callbacks add and drop the records, while find() fills an index from local port to socket,
 * since callers name a connection by its port. fit_for_request() counts a request in and
 * request_done() counts it out, and waiting bytes are looked for only while that count is zero.
 */
#include "service/connection_sockets.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace orvelle::service {
namespace {

int local_port_of(curl_socket_t socket) {
  sockaddr_storage address{};
  socklen_t size = sizeof address;
  if (getsockname(socket, reinterpret_cast<sockaddr*>(&address), &size) != 0) return 0;
  if (address.ss_family == AF_INET) {
    return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
  }
  if (address.ss_family == AF_INET6) {
    return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
  }
  return 0;
}

// Whether bytes are waiting to be read. A connection the service has
// closed reads as its end, not as bytes; libcurl sees to that one itself.
bool bytes_waiting(curl_socket_t socket) {
  pollfd watched{socket, POLLIN, 0};
  // The timeout of 0 makes this a look, not a wait, so a request is not delayed by the check.
  if (poll(&watched, 1, 0) <= 0 || (watched.revents & POLLIN) == 0) return false;
  char byte = 0;
  // MSG_PEEK leaves the byte in place for libcurl; a closed connection gives 0 here and an error
  // -1, and neither counts as bytes.
  return recv(socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}

}  // namespace

void ConnectionSockets::watch(CURL* easy) {
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, open_socket);
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, this);
  curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, close_socket);
  curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, this);
}

curl_socket_t ConnectionSockets::open_socket(void* sockets, curlsocktype purpose,
                                             curl_sockaddr* address) {
  if (purpose != CURLSOCKTYPE_IPCXN) return CURL_SOCKET_BAD;
  const curl_socket_t socket =
      ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  if (socket != CURL_SOCKET_BAD) {
    try {
      static_cast<ConnectionSockets*>(sockets)->sockets_.emplace(socket, Socket{});
    } catch (...) {
      // libcurl cannot carry an exception: no connection then.
      ::close(socket);
      return CURL_SOCKET_BAD;
    }
  }
  return socket;
}

int ConnectionSockets::close_socket(void* sockets, curl_socket_t socket) {
  auto& self = *static_cast<ConnectionSockets*>(sockets);
  if (const auto found = self.sockets_.find(socket); found != self.sockets_.end()) {
    // The port entry must go with the record: a stale one would lead find() to a socket that
    // sockets_ no longer holds, and at() would throw.
    if (found->second.local_port != 0) self.by_port_.erase(found->second.local_port);
    self.sockets_.erase(found);
  }
  return ::close(socket);
}

ConnectionSockets::Socket* ConnectionSockets::find(int local_port) {
  if (local_port <= 0) return nullptr;
  if (const auto known = by_port_.find(local_port); known == by_port_.end()) {
    // A socket's port is known once it has connected.
    for (auto& [socket, state] : sockets_) {
      if (state.local_port != 0) continue;
      state.local_port = local_port_of(socket);
      if (state.local_port != 0) by_port_[state.local_port] = socket;
    }
  }
  const auto found = by_port_.find(local_port);
  if (found == by_port_.end()) return nullptr;
  return &sockets_.at(found->second);
}

bool ConnectionSockets::fit_for_request(int local_port) {
  Socket* socket = find(local_port);
  if (socket == nullptr) return true;
  // The first request on a connection finds carried false and passes unchecked, leaving requests
  // at 1. Once request_done() brings that back to 0, the next HTTP/1.1 request is checked.
  if (socket->carried && socket->requests == 0 && !socket->http2 &&
      bytes_waiting(by_port_.at(local_port))) {
    return false;
  }
  socket->carried = true;
  ++socket->requests;
  return true;
}

void ConnectionSockets::request_done(int local_port, bool http2) {
  Socket* socket = find(local_port);
  if (socket == nullptr) return;
  if (socket->requests > 0) --socket->requests;
  socket->http2 = socket->http2 || http2;
}

}  // namespace orvelle::service
