#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>

namespace httplib {
class Server;
}

// What a concurrent client needs of the sandbox to be tested and measured:
// enough threads for many connections at once, a limit on requests a
// second, and a gauge of the requests being served at the same time.
namespace orvelle::sandbox {

// The connections served at once, each by a thread of its own for as long
// as it stays open: a client with 64 rows in flight keeps 64 connections.
inline constexpr std::size_t CONNECTIONS_SERVED_AT_ONCE = 72;

// Gives the server a thread for each of CONNECTIONS_SERVED_AT_ONCE
// connections, and a queue of connections waiting to be accepted as long.
// Returns what to call once the server is bound to its port, before it
// listens.
std::function<void()> serve_many_connections(httplib::Server& server);

// Admits at most `per_second` requests in each whole second; 0 admits all.
// Safe to call from any thread.
class RateLimit {
 public:
  void set(std::size_t per_second);
  bool admit(std::chrono::steady_clock::time_point now);

 private:
  std::mutex mutex_;
  std::size_t per_second_ = 0;
  std::chrono::steady_clock::time_point window_start_{};
  std::size_t admitted_ = 0;
};

// The requests being served, and the most ever served at the same time.
class InFlightGauge {
 public:
  void enter();
  void leave();
  std::size_t most() const;
  void reset_most();

  // Counts a request for as long as it lives.
  class Visit {
   public:
    explicit Visit(InFlightGauge& gauge) : gauge_(gauge) { gauge_.enter(); }
    ~Visit() { gauge_.leave(); }
    Visit(const Visit&) = delete;
    Visit& operator=(const Visit&) = delete;

   private:
    InFlightGauge& gauge_;
  };

 private:
  mutable std::mutex mutex_;
  std::size_t now_ = 0;
  std::size_t most_ = 0;
};

}  // namespace orvelle::sandbox
