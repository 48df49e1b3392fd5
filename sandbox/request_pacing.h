#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>

// What a concurrent client needs of the sandbox to be tested and measured:
// a limit on requests a second, and a gauge of the requests being served at
// the same time. (The many connections it keeps are served by the guarded
// server, a worker each.)
namespace orvelle::sandbox {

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
  std::size_t now() const;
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
