#include "sandbox/request_pacing.h"

#include <httplib.h>
#include <sys/socket.h>

namespace orvelle::sandbox {

std::function<void()> serve_many_connections(httplib::Server& server) {
  // The library's default is a thread per core, and a kept-alive
  // connection holds its thread: a client with more connections than that
  // would see the rest wait for a free thread.
  server.new_task_queue = [] { return new httplib::ThreadPool(CONNECTIONS_SERVED_AT_ONCE); };
  // The library listens with a backlog of 5. Beyond that, connections
  // opened at the same moment are dropped by the system and retried by the
  // client's TCP after 0.2 s, 0.4 s, 0.8 s: a pause of seconds at the start
  // of a run with many connections. The socket is the one the library
  // makes for listening; listening again on it deepens its backlog.
  auto listening = std::make_shared<int>(-1);
  server.set_socket_options([listening](socket_t sock) {
    httplib::default_socket_options(sock);
    *listening = sock;
  });
  return [listening] {
    if (*listening >= 0) ::listen(*listening, static_cast<int>(CONNECTIONS_SERVED_AT_ONCE));
  };
}

void RateLimit::set(std::size_t per_second) {
  std::lock_guard lock(mutex_);
  per_second_ = per_second;
  admitted_ = 0;
  window_start_ = {};
}

bool RateLimit::admit(std::chrono::steady_clock::time_point now) {
  std::lock_guard lock(mutex_);
  if (per_second_ == 0) return true;
  if (now - window_start_ >= std::chrono::seconds(1)) {
    window_start_ = now;
    admitted_ = 0;
  }
  if (admitted_ >= per_second_) return false;
  ++admitted_;
  return true;
}

void InFlightGauge::enter() {
  std::lock_guard lock(mutex_);
  ++now_;
  if (now_ > most_) most_ = now_;
}

void InFlightGauge::leave() {
  std::lock_guard lock(mutex_);
  --now_;
}

std::size_t InFlightGauge::most() const {
  std::lock_guard lock(mutex_);
  return most_;
}

void InFlightGauge::reset_most() {
  std::lock_guard lock(mutex_);
  most_ = now_;
}

}  // namespace orvelle::sandbox
