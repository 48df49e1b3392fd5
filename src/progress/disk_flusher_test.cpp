#include "progress/disk_flusher.h"

#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <stdexcept>

namespace orvelle::progress {
namespace {

// Flushes asked for while one runs share the one after it, and none asked
// for is dropped, not even at the end.
TEST(DiskFlusher, RunsOneFlushAfterTheOneUnderWayForEveryRequestMeanwhile) {
  std::promise<void> started;
  std::promise<void> release;
  auto released = release.get_future().share();
  int flushes = 0;  // the worker's alone until wait() or the destructor
  std::optional<DiskFlusher> flusher;
  flusher.emplace([&] {
    if (++flushes == 1) {
      started.set_value();
      released.wait();
    }
  });
  flusher->request();
  started.get_future().wait();
  flusher->request();
  flusher->request();
  release.set_value();
  flusher->wait();
  EXPECT_EQ(flushes, 2);
  flusher->request();
  flusher.reset();
  EXPECT_EQ(flushes, 3) << "the destructor runs the flush asked for";
}

TEST(DiskFlusher, ThrowsAFailedFlushOnce) {
  bool fail = true;
  DiskFlusher flusher([&] {
    if (fail) throw std::runtime_error("Input/output error");
  });
  flusher.request();
  EXPECT_THROW(flusher.wait(), std::runtime_error);
  EXPECT_NO_THROW(flusher.throw_failure()) << "thrown once";
  fail = false;
  flusher.request();
  EXPECT_NO_THROW(flusher.wait());
}

}  // namespace
}  // namespace orvelle::progress
