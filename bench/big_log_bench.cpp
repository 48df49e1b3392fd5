// A progress log of ten million SKUs of 20 characters (about 240 MB):
// reading it, resuming from it and appending to it, each with its time and
// peak memory. Measured twice: in this process through the library (the
// read, the whole log written back, then one record at a time with its
// flush to disk), and as the command does it, the built orvelle as a child
// process against the sandbox (a dry run that only reads the log, and a
// resumed run that writes it back and appends the rows it uploads).
//
//   orvelle_big_log_bench [--skus N] [--rows R] [--records K] [--scratch DIR]
//                         [--binary PATH]
//
// Defaults: 10,000,000 SKUs; an input of 100 rows, half of them in the log;
// 1,000 records. --binary runs another build of the command, say an older
// one, on the same files.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_rows.h"
#include "bench/child_run.h"
#include "bench/sandbox_process.h"
#include "progress/progress_log.h"

namespace {

using Clock = std::chrono::steady_clock;
using orvelle::bench::BenchRows;
using orvelle::bench::ChildFigures;

constexpr const char* TOKEN = "bench-token-0123456789";

// SKUs of 20 characters.
std::string log_sku(std::size_t i) {
  char text[32];
  std::snprintf(text, sizeof text, "SKU-%016zu", i);
  return text;
}

// The log in its written form, made piece by piece so that this process
// stays small: skus SKUs of 20 characters, then the first half of the
// input's rows, so that a resumed run passes them over.
void write_log(const std::filesystem::path& path, std::size_t skus, std::size_t rows) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::string piece = "{\"posted_skus\": [";
  for (std::size_t i = 0; i < skus + rows / 2; ++i) {
    if (i > 0) piece += ", ";
    piece += '"';
    piece += i < skus ? log_sku(i) : orvelle::bench::bench_sku(i - skus + 1);
    piece += '"';
    if (piece.size() >= (1 << 20)) {
      out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
      piece.clear();
    }
  }
  piece += "]}";
  out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// This process's resident memory, now and at its peak, in MiB.
double status_mib(const char* field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(field, 0) == 0) return std::stod(line.substr(std::strlen(field))) / 1024.0;
  }
  return 0;
}

// Starts a new peak of resident memory from what is resident now.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

void print_step(const char* what, double seconds, double peak_mib, double before_mib) {
  std::printf("  %-34s %9.2f s   peak %7.1f MiB (%+.1f MiB over the %.1f MiB before)\n", what,
              seconds, peak_mib, peak_mib - before_mib, before_mib);
}

double since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void in_process(const std::filesystem::path& log, std::size_t records) {
  using namespace orvelle::progress;
  std::printf("in this process, through the library:\n");
  double before = status_mib("VmRSS:");
  reset_peak();
  auto start = Clock::now();
  LogReading reading = read_log_file(log.string());
  print_step("read", since(start), status_mib("VmHWM:"), before);
  if (reading.found != LogFound::parsed) throw std::runtime_error("the log did not read as a log");
  std::printf("  %zu SKUs held in %.1f MiB\n", reading.data.posted_count(),
              static_cast<double>(reading.data.posted().memory_bytes()) / (1 << 20));

  ProgressLog progress(std::move(reading.file), std::move(reading.data));
  before = status_mib("VmRSS:");
  reset_peak();
  start = Clock::now();
  progress.save();
  print_step("written back whole (resume)", since(start), status_mib("VmHWM:"), before);

  before = status_mib("VmRSS:");
  reset_peak();
  start = Clock::now();
  for (std::size_t i = 0; i < records; ++i) {
    progress.record("APPENDED-" + std::to_string(i));
    progress.flush_to_disk();
  }
  const double seconds = since(start);
  print_step("records, each flushed to disk", seconds, status_mib("VmHWM:"), before);
  std::printf("  %.1f us per record with its flush\n",
              seconds * 1e6 / static_cast<double>(records));
  progress.close();
}

ChildFigures run_command(const std::string& binary, const BenchRows& input,
                         const orvelle::bench::SandboxProcess& service,
                         const std::filesystem::path& log, const std::vector<std::string>& extra,
                         const std::string& name) {
  std::vector<std::string> argv{
      binary, input.csv().string(), "--server",           service.url(), "--token",
      TOKEN,  "--prefix",           input.image_prefix(), "--logfile",   log.string()};
  argv.insert(argv.end(), extra.begin(), extra.end());
  const auto out = input.folder / (name + ".out");
  reset_peak();
  const ChildFigures figures = orvelle::bench::run_child(argv, out, input.folder / (name + ".err"));
  std::printf("  %-34s %9.2f s   peak %7.1f MiB, CPU %.2f s, status %d (output in %s)\n",
              name.c_str(), figures.wall.count(), static_cast<double>(figures.peak_rss_kib) / 1024,
              static_cast<double>(figures.cpu().count()) / 1e6, figures.exit_status, out.c_str());
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t skus = 10'000'000;
  std::size_t rows = 100;
  std::size_t records = 1000;
  std::string scratch = (std::filesystem::temp_directory_path() / "orvelle-big-log-bench").string();
  std::string binary = ORVELLE_BINARY;

  CLI::App app{"Reads, resumes from and appends to a progress log of millions of SKUs.",
               "orvelle_big_log_bench"};
  app.add_option("--skus", skus, "SKUs of 20 characters in the log")->check(CLI::PositiveNumber);
  app.add_option("--rows", rows, "Rows of the input, half of them in the log")
      ->check(CLI::PositiveNumber);
  app.add_option("--records", records, "Records appended in this process")
      ->check(CLI::PositiveNumber);
  app.add_option("--scratch", scratch, "Folder for the generated files");
  app.add_option("--binary", binary, "The orvelle command to run")->check(CLI::ExistingFile);
  CLI11_PARSE(app, argc, argv);

  try {
    const BenchRows input = orvelle::bench::prepare_rows(scratch, rows);
    const auto master = std::filesystem::path(scratch) / ("log-" + std::to_string(skus));
    if (!std::filesystem::exists(master)) write_log(master, skus, rows);
    std::printf("a log of %zu SKUs (%.1f MB); an input of %zu rows, %zu of them in the log\n",
                skus + rows / 2, static_cast<double>(std::filesystem::file_size(master)) / 1e6,
                rows, rows / 2);

    // The commands first, while this process is small: a child started by
    // posix_spawn begins with the peak of the memory it shared until exec.
    const auto log = std::filesystem::path(scratch) / "products.csv.log";
    {
      const orvelle::bench::SandboxProcess service(input.products_json(), TOKEN);
      std::printf("the command %s:\n", binary.c_str());
      std::filesystem::copy_file(master, log, std::filesystem::copy_options::overwrite_existing);
      run_command(binary, input, service, log, {"--dry-run", "--resume"},
                  "dry run, reads the log");
      run_command(binary, input, service, log, {"--resume"}, "resumed run, uploads the rest");
      std::printf("  the log after the resumed run: %.1f MB\n",
                  static_cast<double>(std::filesystem::file_size(log)) / 1e6);
    }
    std::filesystem::copy_file(master, log, std::filesystem::copy_options::overwrite_existing);
    in_process(log, records);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "orvelle_big_log_bench: %s\n", error.what());
    return 1;
  }
  return 0;
}
