#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "support/sandbox_run.h"
#include "support/syscall_trace.h"

// The progress log's flushes to disk, watched from outside the process: a
// record may wait for its flush a moment, so that fast uploads share one,
// but never behind a slow answer and never past the end of the run.
namespace orvelle::test_support {
namespace {

using namespace std::chrono_literals;

#define SKIP_WITHOUT_STRACE()                                                    \
  if (!SyscallTrace::available()) {                                              \
    GTEST_SKIP() << "strace is not installed; scripts/install-deps installs it"; \
  }

std::vector<std::string> numbered_skus(int count) {
  std::vector<std::string> skus;
  for (int i = 0; i < count; ++i) skus.push_back("SKU-" + std::to_string(i));
  return skus;
}

bool lookup_answered(SandboxRun& run, const std::string& sku) {
  for (const auto& request : run.service().requests()) {
    if (request.path == "/api/v2/products/" && request.query_value("sku__exact") == sku) {
      return request.status != 0;
    }
  }
  return false;
}

TEST(FlushToDisk, ARecordIsFlushedWhileTheNextLookupIsSlow) {
  SKIP_WITHOUT_STRACE();
  // Row after row, and two rows side by side, where B-2's lookup runs while
  // A-1 is uploaded and recorded.
  const std::vector<std::string> options[] = {{}, {"--jobs", "2"}};
  for (const auto& args : options) {
    SCOPED_TRACE(args.empty() ? "row after row" : "side by side");
    SandboxRun run;
    run.add_rows({"A-1", "B-2"});
    run.service().script_lookup("B-2", delayed(5s));
    const SyscallTrace trace(run.dir() / "strace.txt");
    ChildProcess child(trace.command(run.command(args)), "", run.dir().path());
    ASSERT_TRUE(eventually([&] { return run.lookup_count() == 2; }, 20s));

    bool flushed_in_time = false;
    ASSERT_TRUE(eventually(
        [&] {
          // In this order: a flush seen after an answer not yet given came
          // before that answer.
          const bool answered = lookup_answered(run, "B-2");
          if (trace.flushed_after_write_of("A-1")) {
            flushed_in_time = !answered;
            return true;
          }
          return answered;
        },
        20s));
    EXPECT_TRUE(flushed_in_time) << "A-1's record waited for B-2's answer to be flushed";
    EXPECT_EQ(child.wait(30s).status, 0);
  }
}

TEST(FlushToDisk, NothingWaitsForItsFlushWhenARunEndsEarly) {
  SKIP_WITHOUT_STRACE();
  struct Case {
    const char* what;
    std::vector<std::string> wrapper;
    std::function<void(SandboxRun&, ChildProcess&, const SyscallTrace&)> end;
    int status;
  };
  const Case cases[] = {
      // To the command itself: strace would stop tracing.
      {"Ctrl-C",
       {},
       [](SandboxRun&, ChildProcess&, const SyscallTrace& trace) {
         ::kill(trace.first_pid(), SIGINT);
       },
       1},
      {"the service lost",
       {},
       [](SandboxRun& run, ChildProcess&, const SyscallTrace&) { run.service().stop(); },
       3},
      {"standard output lost",
       {},
       [](SandboxRun&, ChildProcess& child, const SyscallTrace&) { child.close_output(); },
       1},
      // The log's file reaches its size limit a few records in.
      {"a log error", {"/usr/bin/prlimit", "--fsize=120"}, nullptr, 1},
  };
  // Row after row, and rows side by side.
  const std::vector<std::string> runs[] = {{"--verbose"}, {"--verbose", "--jobs", "8"}};
  for (const auto& options : runs) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (options.size() > 1 ? ", side by side" : ""));
      SandboxRun run;
      run.add_rows(numbered_skus(400));
      const SyscallTrace trace(run.dir() / "strace.txt");
      std::vector<std::string> argv = c.wrapper;
      for (const auto& arg : run.command(options)) argv.push_back(arg);
      ChildProcess child(trace.command(argv), "", run.dir().path());
      if (c.end) {
        ASSERT_TRUE(eventually([&] { return run.acknowledged_skus().size() >= 3; }, 20s));
        ASSERT_GT(trace.first_pid(), 0);
        c.end(run, child, trace);
      }
      const auto result = child.wait(30s);
      EXPECT_EQ(result.status, c.status) << result.err;
      EXPECT_LT(run.logged_skus().value_or(numbered_skus(400)).size(), 400U)
          << "the run ended before its last row";
      EXPECT_TRUE(trace.ends_flushed()) << TempDir::read(run.dir() / "strace.txt");
    }
  }
}

// The report is on the disk before it takes its place, so that a crash
// leaves the old report or the whole new one, never an empty file under its
// name.
TEST(FlushToDisk, TheReportIsFlushedBeforeItTakesItsPlace) {
  SKIP_WITHOUT_STRACE();
  for (const bool old_report : {false, true}) {
    SCOPED_TRACE(old_report ? "over an old report" : "a new report");
    SandboxRun run;
    run.add_rows({"A-1", "B-2"});
    run.service().script_lookup("B-2", answer(200, R"({"results": []})"));
    if (old_report) run.dir().write("failed.csv", "the old report\n");
    const SyscallTrace trace(run.dir() / "strace.txt", "write,fdatasync,linkat,rename,renameat2");
    const auto result =
        run_process(trace.command(run.command({"--report", "failed.csv"})), "", run.dir().path());
    ASSERT_EQ(result.status, 0) << result.out;
    EXPECT_EQ(TempDir::read(run.dir() / "failed.csv").substr(0, 24), "sku,image,outcome,detail");
    // Where the report's descriptor is written, flushed, and put in place.
    std::string fd;
    std::size_t written = 0, flushed = 0, placed = 0, at = 0;
    for (const std::string& line : trace.lines()) {
      ++at;
      const auto call = [&](const char* name) { return line.find(name) != std::string::npos; };
      if (fd.empty() && call("write(") && call("\"sku,image,outcome,detail")) {
        const auto open = line.find("write(") + 6;
        fd = line.substr(open, line.find(',', open) - open);
        written = at;
      } else if (!fd.empty() && flushed == 0 && call(("fdatasync(" + fd + ")").c_str())) {
        flushed = at;
      } else if (call("\"failed.csv\"") && (call("linkat(") || call("rename"))) {
        placed = at;
      }
    }
    EXPECT_GT(written, 0U) << TempDir::read(run.dir() / "strace.txt");
    EXPECT_GT(flushed, written) << TempDir::read(run.dir() / "strace.txt");
    EXPECT_GT(placed, flushed) << TempDir::read(run.dir() / "strace.txt");
  }
}

}  // namespace
}  // namespace orvelle::test_support
