// Whole runs of the built orvelle binary with --jobs N against the sandbox
// with a latency added before every answer, as a service some way off.
// Prints, for each N, rows per second and the speed-up over N = 1, CPU time
// per row of orvelle (user and system, of the child alone) and of the
// sandbox, and orvelle's peak resident memory.
//
//   orvelle_jobs_bench [--jobs N...] [--rows R] [--few-rows R] [--latency MS]
//                      [--image-bytes B] [--scratch DIR] [--log-dir DIR]
//
// Defaults: N = 1 2 4 8 16 32 64; 2,048 rows of 20 KiB images, 200 at N = 1
// and 2 (where 2,000 would take minutes); latency 50 ms. --log-dir puts the
// progress log elsewhere: on a tmpfs such as /dev/shm its flush to disk
// costs nothing, which shows what the flush holds up.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_rows.h"
#include "bench/child_run.h"
#include "bench/sandbox_process.h"

namespace {

using orvelle::bench::BenchRows;
using orvelle::bench::ChildFigures;
using orvelle::bench::read_text;

constexpr const char* TOKEN = "bench-token-0123456789";

// CPU time the process has used so far, from /proc: the sandbox is not our
// child, so wait4 cannot tell.
std::chrono::microseconds process_cpu(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name may hold spaces; the fields after it are plain.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  long long ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14 || i == 15) ticks += std::stoll(field);
  }
  return std::chrono::microseconds(ticks * 1'000'000 / ::sysconf(_SC_CLK_TCK));
}

struct Figures {
  std::size_t jobs = 0;
  std::size_t rows = 0;
  ChildFigures orvelle;
  std::chrono::microseconds sandbox_cpu{};

  double rows_per_second() const { return static_cast<double>(rows) / orvelle.wall.count(); }
  double cpu_per_row() const {
    return static_cast<double>(orvelle.cpu().count()) / static_cast<double>(rows);
  }
};

Figures run_jobs(const BenchRows& input, const orvelle::bench::SandboxProcess& service,
                 std::size_t jobs, const std::filesystem::path& log_dir) {
  const auto log = (log_dir.empty() ? input.folder : log_dir) / "products.csv.log";
  const auto out = input.folder / ("orvelle-jobs-" + std::to_string(jobs) + ".out");
  const auto err = input.folder / ("orvelle-jobs-" + std::to_string(jobs) + ".err");
  std::filesystem::remove(log);
  const std::vector<std::string> argv{
      ORVELLE_BINARY, input.csv().string(), "--server",           service.url(), "--token",
      TOKEN,          "--prefix",           input.image_prefix(), "--logfile",   log.string(),
      "--jobs",       std::to_string(jobs)};
  const auto sandbox_before = process_cpu(service.pid());
  Figures figures{jobs, input.rows, orvelle::bench::run_child(argv, out, err), {}};
  figures.sandbox_cpu = process_cpu(service.pid()) - sandbox_before;
  const std::string expected = std::to_string(input.rows) + " Images where uploaded on the system.";
  if (figures.orvelle.exit_status != 0 || read_text(out).find(expected) == std::string::npos) {
    throw std::runtime_error("orvelle --jobs " + std::to_string(jobs) + " failed with status " +
                             std::to_string(figures.orvelle.exit_status) + "; see " + out.string() +
                             " and " + err.string());
  }
  return figures;
}

void print_figures(const Figures& figures, const Figures& first) {
  std::printf(
      "%4zu %6zu %8.2f %8.1f %8.2f %10.1f %8.2f %11.1f %10.1f %+10.1f\n", figures.jobs,
      figures.rows, figures.orvelle.wall.count(), figures.rows_per_second(),
      figures.rows_per_second() / first.rows_per_second(), figures.cpu_per_row(),
      figures.cpu_per_row() / first.cpu_per_row(),
      static_cast<double>(figures.sandbox_cpu.count()) / static_cast<double>(figures.rows),
      static_cast<double>(figures.orvelle.peak_rss_kib) / 1024.0,
      static_cast<double>(figures.orvelle.peak_rss_kib - first.orvelle.peak_rss_kib) / 1024.0);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::size_t> jobs{1, 2, 4, 8, 16, 32, 64};
  std::size_t rows = 2048;
  std::size_t few_rows = 200;
  int latency_ms = 50;
  std::size_t image_bytes = 20 * 1024;
  std::string scratch = (std::filesystem::temp_directory_path() / "orvelle-jobs-bench").string();
  std::string log_dir;

  CLI::App app{"Runs orvelle with several --jobs values against a sandbox some way off.",
               "orvelle_jobs_bench"};
  app.add_option("--jobs", jobs, "Values of --jobs, in order; the first is the reference")
      ->check(CLI::Range(1, 64));
  app.add_option("--rows", rows, "Rows per run")->check(CLI::PositiveNumber);
  app.add_option("--few-rows", few_rows, "Rows per run at --jobs 1 and 2")
      ->check(CLI::PositiveNumber);
  app.add_option("--latency", latency_ms, "Milliseconds the sandbox waits before every answer");
  app.add_option("--image-bytes", image_bytes, "Bytes of each image")->check(CLI::PositiveNumber);
  app.add_option("--scratch", scratch, "Folder for the generated inputs, reused when present");
  app.add_option("--log-dir", log_dir, "Folder for the progress log (default: the input's)")
      ->check(CLI::ExistingDirectory);
  CLI11_PARSE(app, argc, argv);

  try {
    const BenchRows many = orvelle::bench::prepare_rows(scratch, rows, image_bytes);
    const BenchRows few = orvelle::bench::prepare_rows(scratch, few_rows, image_bytes);
    const orvelle::bench::SandboxProcess service(many.products_json(), TOKEN,
                                                 {"--latency", std::to_string(latency_ms)});
    std::printf("sandbox latency %d ms, images of %zu bytes, %u cores (%ld online)\n", latency_ms,
                image_bytes, std::thread::hardware_concurrency(), ::sysconf(_SC_NPROCESSORS_ONLN));
    std::printf("%4s %6s %8s %8s %8s %10s %8s %11s %10s %10s\n", "jobs", "rows", "wall s", "rows/s",
                "speed-up", "CPU us/row", "CPU x", "sandbox us", "RSS MiB", "RSS +MiB");
    std::optional<Figures> first;
    for (const std::size_t n : jobs) {
      const Figures figures = run_jobs(n <= 2 ? few : many, service, n, log_dir);
      if (!first) first = figures;
      print_figures(figures, *first);
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "orvelle_jobs_bench: %s\n", error.what());
    return 1;
  }
  return 0;
}
