// The rewrite of the progress log after an upload must cost the same with a
// million SKUs in the log as with ten: compare the two rows. Reading a log at
// the start of a run grows with its SKUs; its row gives the cost per SKU.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "progress/log_data.h"
#include "progress/progress_log.h"

namespace {

using orvelle::progress::LogData;
using orvelle::progress::ProgressLog;
using orvelle::progress::read_log_file;

class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "orvelle-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  std::string file(const char* name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// SKUs of 20 characters.
std::string sku_number(std::int64_t i) {
  char text[32];
  std::snprintf(text, sizeof text, "SKU-%016lld", static_cast<long long>(i));
  return text;
}

void BM_RewriteAfterUpload(benchmark::State& state) {
  const std::int64_t already = state.range(0);
  LogData data;
  for (std::int64_t i = 0; i < already; ++i) data.add_posted(sku_number(i));
  ScratchFolder folder;
  ProgressLog log(folder.file("bench.csv.log"), std::move(data));
  log.save();

  // A record whose flush to disk is due, as when uploads come slower than
  // the flush interval: the write and its fdatasync.
  std::int64_t next = already;
  for (auto _ : state) {
    log.record(sku_number(next++));
    log.flush_to_disk();
  }

  const auto& posted = log.data().posted();
  state.counters["skus_in_log"] = static_cast<double>(already);
  state.counters["bytes_per_sku"] =
      static_cast<double>(posted.memory_bytes()) / static_cast<double>(posted.size());
}
BENCHMARK(BM_RewriteAfterUpload)->Arg(10)->Arg(1000000)->Unit(benchmark::kMicrosecond);

}  // namespace

// Reading a log from its file at the start of a run: the open with its lock,
// the read and the parse.
void BM_ReadLog(benchmark::State& state) {
  const std::int64_t skus = state.range(0);
  LogData data;
  for (std::int64_t i = 0; i < skus; ++i) data.add_posted(sku_number(i));
  ScratchFolder folder;
  const std::string path = folder.file("bench.csv.log");
  ProgressLog(path, std::move(data)).save();

  for (auto _ : state) benchmark::DoNotOptimize(read_log_file(path));

  state.counters["skus_in_log"] = static_cast<double>(skus);
  state.counters["skus_per_second"] =
      benchmark::Counter(static_cast<double>(skus), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ReadLog)->Arg(1000000)->Unit(benchmark::kMillisecond);
