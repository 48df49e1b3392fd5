// Whole runs of orvelle with --jobs N against a sandbox some way off,
// once as it is and once with a burst of 429 answers in the middle of the
// run: the six lookups of six rows in a row are answered 429 once, so that
// the answers arrive within one round trip, as a service that sheds load
// for a moment answers. Prints each run's wall time and the ratio of the
// two: what the burst costs.
//
//   orvelle_backoff_bench [--orvelle PATH]... [--rows R] [--jobs N] [--burst B]
//                         [--status S] [--times T] [--retry-after S]
//                         [--latency MS] [--image-bytes B] [--scratch DIR]
//
// Defaults: the built orvelle; 1,500 rows of 20 KiB images at --jobs 64; a
// burst of 6, answered 429 once each, without Retry-After; latency 50 ms.
// --orvelle may be given more than once, to compare builds on the same
// service. --status 502 --times 3 --burst 1 makes one lookup slow (three
// retries, 3.5 s) instead: what the rows behind it wait. The sandbox runs
// in this process; only the wall time of orvelle is measured.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bench/bench_rows.h"
#include "bench/child_run.h"
#include "sandbox/catalog.h"
#include "sandbox/sandbox_server.h"

namespace {

using orvelle::bench::BenchRows;
using orvelle::bench::read_text;

constexpr const char* TOKEN = "bench-token-0123456789";

struct Settings {
  std::size_t jobs = 64;
  std::size_t burst = 6;
  int status = 429;
  int times = 1;
  std::optional<int> retry_after;
};

// One run of binary over input; throws unless every row ends uploaded.
double run_once(const std::string& binary, const BenchRows& input,
                orvelle::sandbox::SandboxServer& service, const Settings& settings,
                bool with_burst) {
  const std::size_t first = input.rows / 2;
  for (std::size_t n = first; n < first + settings.burst; ++n) {
    orvelle::sandbox::Script script;
    if (with_burst) script.fail_first(settings.times, settings.status, settings.retry_after);
    service.script_lookup(orvelle::bench::bench_sku(n), script);
  }
  const auto log = input.folder / "backoff.log";
  const auto out = input.folder / "orvelle-backoff.out";
  const auto err = input.folder / "orvelle-backoff.err";
  std::filesystem::remove(log);
  const std::vector<std::string> argv{binary,      input.csv().string(),
                                      "--server",  service.url(),
                                      "--token",   TOKEN,
                                      "--prefix",  input.image_prefix(),
                                      "--logfile", log.string(),
                                      "--jobs",    std::to_string(settings.jobs)};
  const auto figures = orvelle::bench::run_child(argv, out, err);
  const std::string expected = std::to_string(input.rows) + " Images where uploaded on the system.";
  if (figures.exit_status != 0 || read_text(out).find(expected) == std::string::npos) {
    throw std::runtime_error(binary + " failed with status " + std::to_string(figures.exit_status) +
                             "; see " + out.string() + " and " + err.string());
  }
  return figures.wall.count();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> binaries;
  std::size_t rows = 1500;
  Settings settings;
  int latency_ms = 50;
  std::size_t image_bytes = 20 * 1024;
  std::string scratch = (std::filesystem::temp_directory_path() / "orvelle-jobs-bench").string();

  CLI::App app{"Runs orvelle with and without a burst of 429 answers against a sandbox.",
               "orvelle_backoff_bench"};
  app.add_option("--orvelle", binaries, "The orvelle binaries to run, in order (default: built)");
  app.add_option("--rows", rows, "Rows per run")->check(CLI::Range(20, 10'000'000));
  app.add_option("--jobs", settings.jobs, "Value of --jobs")->check(CLI::Range(1, 64));
  app.add_option("--burst", settings.burst, "Lookups answered 429 once, in a row")
      ->check(CLI::Range(1, 64));
  app.add_option("--status", settings.status, "The status of the burst's answers")
      ->check(CLI::Range(400, 599));
  app.add_option("--times", settings.times, "How many times each of them is answered so")
      ->check(CLI::Range(1, 9));
  app.add_option("--retry-after", settings.retry_after, "Seconds of Retry-After with them");
  app.add_option("--latency", latency_ms, "Milliseconds the sandbox waits before every answer");
  app.add_option("--image-bytes", image_bytes, "Bytes of each image")->check(CLI::PositiveNumber);
  app.add_option("--scratch", scratch, "Folder for the generated inputs, reused when present");
  CLI11_PARSE(app, argc, argv);
  if (binaries.empty()) binaries.push_back(ORVELLE_BINARY);

  try {
    const BenchRows input = orvelle::bench::prepare_rows(scratch, rows, image_bytes);
    orvelle::sandbox::SandboxOptions options;
    options.keep_records = false;
    orvelle::sandbox::SandboxServer service(std::move(options));
    service.add_token(TOKEN);
    service.add_products(orvelle::sandbox::read_products_file(input.products_json()));
    service.set_slowdown(std::chrono::milliseconds(latency_ms));
    service.start();
    std::printf(
        "%zu rows of %zu bytes, --jobs %zu, sandbox latency %d ms, a burst of %zu 429 "
        "answers%s, %ld cores online\n",
        rows, image_bytes, settings.jobs, latency_ms, settings.burst,
        settings.retry_after
            ? (" with Retry-After: " + std::to_string(*settings.retry_after)).c_str()
            : "",
        ::sysconf(_SC_NPROCESSORS_ONLN));
    std::printf("%12s %12s %8s  %s\n", "without s", "burst s", "ratio", "orvelle");
    for (const std::string& binary : binaries) {
      const double without = run_once(binary, input, service, settings, false);
      const double burst = run_once(binary, input, service, settings, true);
      std::printf("%12.2f %12.2f %8.2f  %s\n", without, burst, burst / without, binary.c_str());
      std::fflush(stdout);
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "orvelle_backoff_bench: %s\n", error.what());
    return 1;
  }
  return 0;
}
