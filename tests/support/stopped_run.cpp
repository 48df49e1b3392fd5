#include "support/stopped_run.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <thread>

namespace orvelle::test_support {

Moment moment_of(std::mt19937::result_type seed, int index, std::size_t rows,
                 std::chrono::microseconds slowdown) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<std::size_t> requests(1, 1 + 2 * rows);
  std::uniform_int_distribution<long> later(0, slowdown.count() * 3 / 2);
  Moment chosen{};
  for (int i = 0; i <= index; ++i) {
    chosen = {requests(random), std::chrono::microseconds(later(random))};
  }
  return chosen;
}

std::vector<std::string> stop_at(SandboxRun& run, const std::vector<std::string>& args,
                                 const Moment& at, int signal_number) {
  ChildProcess child(run.command(args), "", run.dir().path());
  EXPECT_TRUE(eventually([&] { return run.service().request_count() >= at.requests; },
                         std::chrono::seconds(60)));
  std::this_thread::sleep_for(at.later);
  child.send_signal(signal_number);
  const auto stopped = child.wait();

  // On a slow machine the run may have finished before the signal came.
  if (stopped.status != 0 && signal_number == SIGKILL) {
    EXPECT_EQ(stopped.status, 128 + SIGKILL);
  } else if (stopped.status != 0) {
    EXPECT_EQ(stopped.status, 1) << stopped.out;
  }
  const auto log = run.logged_skus();
  if (stopped.status == 1) {
    // Once the log is open, the run tells what it holds and how to go on.
    const std::string told =
        log ? std::to_string(log->size()) + (log->size() == 1 ? " upload is" : " uploads are") +
                  " recorded in products.csv.log; run again and answer \"r\" to resume.\n"
            : "";
    EXPECT_EQ(stopped.err, told + "Aborted!\n");
  }
  const auto log_path = run.dir() / "products.csv.log";
  // An interrupt during the sign-in leaves no log at all; a kill may also
  // come between creating the file and its first write.
  const bool no_log = !std::filesystem::exists(log_path) ||
                      (signal_number == SIGKILL && std::filesystem::file_size(log_path) == 0);
  EXPECT_TRUE(log || no_log) << run.log_text();
  return log.value_or(std::vector<std::string>{});
}

}  // namespace orvelle::test_support
