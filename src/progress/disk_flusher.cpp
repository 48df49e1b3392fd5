#include "progress/disk_flusher.h"

#include <pthread.h>
#include <signal.h>

#include <utility>

namespace orvelle::progress {
namespace {

// Blocks every signal on this thread while it lives, so that a thread
// started meanwhile inherits the mask.
class AllSignalsBlocked {
 public:
  AllSignalsBlocked() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &before_);
  }
  ~AllSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
  AllSignalsBlocked(const AllSignalsBlocked&) = delete;
  AllSignalsBlocked& operator=(const AllSignalsBlocked&) = delete;

 private:
  sigset_t before_{};
};

}  // namespace

DiskFlusher::DiskFlusher(Flush flush) : flush_(std::move(flush)) {
  // A signal must reach the loop's thread: its handler sets the flag the
  // loop looks at, and its arrival cuts the loop's poll short.
  const AllSignalsBlocked blocked;
  worker_ = std::thread([this] { work(); });
}

DiskFlusher::~DiskFlusher() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  worker_.join();
}

void DiskFlusher::request() {
  {
    const std::lock_guard lock(mutex_);
    throw_failure_locked();
    ++asked_;
  }
  changed_.notify_all();
}

void DiskFlusher::wait() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return ended_ == asked_; });
  throw_failure_locked();
}

void DiskFlusher::throw_failure() {
  const std::lock_guard lock(mutex_);
  throw_failure_locked();
}

void DiskFlusher::throw_failure_locked() {
  if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
}

void DiskFlusher::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || ended_ < asked_; });
    if (ended_ == asked_) return;
    const std::uint64_t covered = asked_;
    lock.unlock();
    std::exception_ptr failure;
    try {
      flush_();
    } catch (...) {
      failure = std::current_exception();
    }
    lock.lock();
    ended_ = covered;
    if (failure && !failure_) failure_ = std::move(failure);
    changed_.notify_all();
  }
}

}  // namespace orvelle::progress
