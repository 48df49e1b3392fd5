#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

// The progress log's flushes to disk, on a thread of their own.
namespace orvelle::progress {

// Runs a flush to disk on one worker thread whenever asked, so that the
// thread that asks goes on at once: the loop of the rows, which a flush
// would hold up for as long as the disk takes (half a millisecond on
// average, several on a busy disk), with no answer read and no request
// sent meanwhile. The worker
// runs only the flush it was given and touches only its own state, under
// its mutex; it blocks every signal, which go to the other threads as
// before.
class DiskFlusher {
 public:
  // One flush: hands what was written so far to the disk, throwing on
  // failure (LogFileError). It runs on the worker, so it must use only what
  // it holds itself, such as a copy of a descriptor that stays open while
  // the flusher lives.
  using Flush = std::function<void()>;

  // Starts the worker. Throws std::system_error when no thread can be made.
  explicit DiskFlusher(Flush flush);
  // Runs the flushes still asked for, then ends the worker. A failure not
  // yet thrown is dropped.
  ~DiskFlusher();
  DiskFlusher(const DiskFlusher&) = delete;
  DiskFlusher& operator=(const DiskFlusher&) = delete;

  // Asks for a flush of everything written before this call and returns at
  // once. Asked while a flush is under way, it is followed by another.
  // Throws as throw_failure() does first.
  void request();
  // Returns once every flush asked for has ended. Throws as throw_failure()
  // does.
  void wait();
  // Throws what the first flush that failed since the last throw threw,
  // once; nothing when none failed.
  void throw_failure();

 private:
  void work();
  void throw_failure_locked();

  Flush flush_;
  std::mutex mutex_;
  std::condition_variable changed_;
  // Flushes asked for and flushes ended, counted from the start: a flush
  // that starts once n were asked for covers all n.
  std::uint64_t asked_ = 0;
  std::uint64_t ended_ = 0;
  std::exception_ptr failure_;
  bool stopping_ = false;
  std::thread worker_;
};

}  // namespace orvelle::progress
