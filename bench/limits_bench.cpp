// Whole runs of the built orvelle binary against the sandbox, in this
// process so that each request's arrival is at hand, with the limits of a
// night's run:
// - --max-rate 50 --jobs 16 over about a minute: the requests a second as
//   they arrived, beside the rate asked for, and the most that arrived in
//   any one second (any second: each window of a second from an arrival
//   on, and each whole second counted from the first arrival);
// - --limit-rate 10M --jobs 8 with images of 5 MiB: the image bytes a
//   second that arrived, beside the rate asked for.
//
//   orvelle_limits_bench [--rate-rows R] [--bytes-rows B] [--scratch DIR]
//
// Defaults: 1,500 rows for the request rate (3,001 requests, a minute at
// 50 a second), 24 rows of 5 MiB for the byte rate (120 MiB, 12 s).
#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_rows.h"
#include "bench/child_run.h"
#include "sandbox/sandbox_server.h"

namespace {

using Clock = std::chrono::steady_clock;
using orvelle::bench::BenchRows;

constexpr const char* TOKEN = "bench-token-0123456789";

std::vector<orvelle::sandbox::RecordedRequest> run_with(const BenchRows& input,
                                                        const std::vector<std::string>& limits) {
  orvelle::sandbox::SandboxServer service;
  service.add_token(TOKEN);
  for (std::size_t n = 1; n <= input.rows; ++n) {
    orvelle::sandbox::Product product;
    product.sku = orvelle::bench::bench_sku(n);
    product.id = n;
    service.add_product(product);
  }
  service.start();
  const auto log = input.folder / "products.csv.log";
  std::filesystem::remove(log);
  std::vector<std::string> argv{
      ORVELLE_BINARY, input.csv().string(), "--server",           service.url(), "--token",
      TOKEN,          "--prefix",           input.image_prefix(), "--logfile",   log.string()};
  argv.insert(argv.end(), limits.begin(), limits.end());
  const auto out = input.folder / "orvelle-limits.out";
  const auto figures = orvelle::bench::run_child(argv, out, input.folder / "orvelle-limits.err");
  if (figures.exit_status != 0) {
    throw std::runtime_error("orvelle ended with status " + std::to_string(figures.exit_status) +
                             ": see " + out.string());
  }
  service.stop();
  return service.requests();
}

void request_rate(const BenchRows& input) {
  const auto requests = run_with(input, {"--max-rate", "50", "--jobs", "16"});
  std::vector<Clock::time_point> arrivals;
  for (const auto& request : requests) arrivals.push_back(request.arrived);
  std::ranges::sort(arrivals);
  const double seconds = std::chrono::duration<double>(arrivals.back() - arrivals.front()).count();
  // n requests span n - 1 gaps.
  const double rate = static_cast<double>(arrivals.size() - 1) / seconds;
  std::size_t most_in_window = 0;
  for (std::size_t i = 0, j = 0; i < arrivals.size(); ++i) {
    while (j < arrivals.size() && arrivals[j] - arrivals[i] < std::chrono::seconds{1}) ++j;
    most_in_window = std::max(most_in_window, j - i);
  }
  std::vector<std::size_t> per_second(static_cast<std::size_t>(seconds) + 1, 0);
  for (const auto arrival : arrivals) {
    ++per_second[static_cast<std::size_t>(
        std::chrono::duration<double>(arrival - arrivals.front()).count())];
  }
  std::printf(
      "--max-rate 50 --jobs 16: %zu requests in %.1f s: %.2f a second (%+.1f%% of 50); "
      "most in any second from an arrival: %zu; in any whole second: %zu\n",
      arrivals.size(), seconds, rate, (rate / 50 - 1) * 100, most_in_window,
      *std::ranges::max_element(per_second));
}

void byte_rate(const BenchRows& input) {
  const auto requests = run_with(input, {"--limit-rate", "10M", "--jobs", "8"});
  std::uint64_t bytes = 0;
  Clock::time_point first = Clock::time_point::max();
  Clock::time_point last{};
  for (const auto& request : requests) {
    first = std::min(first, request.arrived);
    if (request.method != "PATCH") continue;
    bytes += request.body_size;
    last = std::max(last, request.arrived);
  }
  const double seconds = std::chrono::duration<double>(last - first).count();
  const double rate = static_cast<double>(bytes) / seconds;
  const double asked = 10.0 * 1024 * 1024;
  std::printf(
      "--limit-rate 10M --jobs 8: %.1f MiB of images in %.2f s: %.2f MiB a second "
      "(%+.1f%% of 10 MiB)\n",
      static_cast<double>(bytes) / 1024 / 1024, seconds, rate / 1024 / 1024,
      (rate / asked - 1) * 100);
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "The request rate of --max-rate and the byte rate of --limit-rate, as the service "
      "sees them."};
  std::size_t rate_rows = 1500;
  std::size_t bytes_rows = 24;
  std::filesystem::path scratch = std::filesystem::temp_directory_path() / "orvelle-limits-bench";
  app.add_option("--rate-rows", rate_rows, "Rows of the request-rate run");
  app.add_option("--bytes-rows", bytes_rows, "Rows of 5 MiB of the byte-rate run");
  app.add_option("--scratch", scratch, "Folder for the generated rows, kept for the next run");
  CLI11_PARSE(app, argc, argv);
  try {
    request_rate(orvelle::bench::prepare_rows(scratch / "rate", rate_rows));
    byte_rate(orvelle::bench::prepare_rows(scratch / "bytes", bytes_rows, 5 * 1024 * 1024));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "orvelle_limits_bench: %s\n", error.what());
    return 1;
  }
  return 0;
}
