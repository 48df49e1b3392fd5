// A whole run of the built orvelle binary against the sandbox service on
// loopback, beside the baseline client making the same two requests per row
// on one kept-alive libcurl handle. Prints, for each side, wall time, rows
// per second, CPU time per row (user and system, of the child alone) and
// peak resident memory, then the ratio of the CPU times per row.
//
//   orvelle_run_bench [ROWS...] [--scratch DIR] [--repeat K] [--wrap "CMD ARGS"]
//                     [--wrap-baseline "CMD ARGS"] [--log-dir DIR]
//
// ROWS defaults to 5000. The input folders stay in the scratch folder and
// are reused by later runs. --wrap runs orvelle under a profiler (for
// example "perf record -g -o orvelle.perf"), --wrap-baseline the baseline;
// the figures of a wrapped side include the profiler. --log-dir puts
// orvelle's progress log elsewhere: on a tmpfs such as /dev/shm the flush to disk
// after every upload costs nothing, which shows what the flush costs.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_rows.h"
#include "bench/child_run.h"
#include "bench/sandbox_process.h"

namespace {

using orvelle::bench::BenchRows;
using orvelle::bench::ChildFigures;
using orvelle::bench::read_text;

constexpr const char* TOKEN = "bench-token-0123456789";

std::vector<std::string> words_of(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// One side of the comparison: its command line and what its output must
// hold for the run to count.
struct Side {
  std::string name;
  std::vector<std::string> argv;
  std::string expected_output;
  std::vector<ChildFigures> runs;
};

// Runs the side once and keeps its figures. Throws when the run fails or,
// for orvelle, does not upload every row.
void run_side(Side& side, const BenchRows& input, const std::filesystem::path& log) {
  const auto out = input.folder / (side.name + ".out");
  const auto err = input.folder / (side.name + ".err");
  std::filesystem::remove(log);
  const ChildFigures figures = orvelle::bench::run_child(side.argv, out, err);
  if (figures.exit_status != 0 || read_text(out).find(side.expected_output) == std::string::npos) {
    throw std::runtime_error(side.name + " failed with status " +
                             std::to_string(figures.exit_status) + "; see " + out.string() +
                             " and " + err.string());
  }
  side.runs.push_back(figures);
}

// The run with the median CPU time.
ChildFigures median_of(std::vector<ChildFigures> runs) {
  std::ranges::sort(runs, {}, &ChildFigures::cpu);
  return runs[runs.size() / 2];
}

// The two runs of one turn ran a moment apart, so their ratio is the least
// touched by load that comes and goes; the spread shows how much it moved.
void print_turn_ratios(const std::vector<ChildFigures>& ours,
                       const std::vector<ChildFigures>& floor) {
  std::vector<double> ratios;
  for (std::size_t i = 0; i < ours.size(); ++i) {
    ratios.push_back(static_cast<double>(ours[i].cpu().count()) /
                     static_cast<double>(floor[i].cpu().count()));
  }
  std::ranges::sort(ratios);
  std::printf("the same ratio turn by turn: lowest %.2f, median %.2f, highest %.2f\n",
              ratios.front(), ratios[ratios.size() / 2], ratios.back());
}

void print_figures(const char* name, const ChildFigures& figures, std::size_t rows) {
  const double count = static_cast<double>(rows);
  std::printf("%-9s %9.2f %10.0f %12.1f %12.1f %12.1f %14.1f\n", name, figures.wall.count(),
              count / figures.wall.count(), static_cast<double>(figures.cpu().count()) / count,
              static_cast<double>(figures.user_cpu.count()) / count,
              static_cast<double>(figures.system_cpu.count()) / count,
              static_cast<double>(figures.peak_rss_kib) / 1024.0);
}

struct RunOptions {
  int repeat = 1;
  std::vector<std::string> orvelle_wrapper;
  std::vector<std::string> baseline_wrapper;
  std::filesystem::path log_dir;  // empty: beside the input
};

void bench_rows(const std::filesystem::path& scratch, std::size_t rows, const RunOptions& options) {
  const BenchRows input = orvelle::bench::prepare_rows(scratch, rows);
  const std::filesystem::path log =
      (options.log_dir.empty() ? input.folder : options.log_dir) / "products.csv.log";

  const orvelle::bench::SandboxProcess service(input.products_json(), TOKEN);

  std::vector<std::string> orvelle = options.orvelle_wrapper;
  for (const std::string& arg :
       {std::string(ORVELLE_BINARY), input.csv().string(), std::string("--server"), service.url(),
        std::string("--token"), std::string(TOKEN), std::string("--prefix"), input.image_prefix(),
        std::string("--logfile"), log.string()}) {
    orvelle.push_back(arg);
  }
  std::vector<std::string> baseline = options.baseline_wrapper;
  for (const std::string& arg : {std::string(BASELINE_BINARY), service.url(), std::string(TOKEN),
                                 input.csv().string(), input.image_prefix()}) {
    baseline.push_back(arg);
  }

  Side ours{"orvelle", orvelle, std::to_string(rows) + " Images where uploaded on the system.", {}};
  Side floor{"baseline", baseline, "", {}};
  // Taking turns spreads the load of anything else on the machine evenly
  // over both sides.
  for (int i = 0; i < options.repeat; ++i) {
    run_side(ours, input, log);
    run_side(floor, input, log);
  }
  const ChildFigures our_figures = median_of(ours.runs);
  const ChildFigures floor_figures = median_of(floor.runs);

  std::printf(
      "\n%zu rows, images of %zu bytes, service on %s, log %s%s\n", rows,
      orvelle::bench::IMAGE_BYTES, service.url().c_str(), log.c_str(),
      options.orvelle_wrapper.empty() && options.baseline_wrapper.empty() ? "" : " (wrapped)");
  std::printf("%-9s %9s %10s %12s %12s %12s %14s\n", "", "wall s", "rows/s", "CPU us/row",
              "user us/row", "sys us/row", "peak RSS MiB");
  print_figures("orvelle", our_figures, rows);
  print_figures("baseline", floor_figures, rows);
  std::printf("orvelle CPU per row / baseline CPU per row: %.2f\n",
              static_cast<double>(our_figures.cpu().count()) /
                  static_cast<double>(floor_figures.cpu().count()));
  if (options.repeat > 1) print_turn_ratios(ours.runs, floor.runs);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::size_t> row_counts;
  std::string scratch = (std::filesystem::temp_directory_path() / "orvelle-run-bench").string();
  RunOptions options;
  std::string wrap;
  std::string wrap_baseline;
  std::string log_dir;

  CLI::App app{"Runs orvelle and the baseline client against the sandbox and prints their figures.",
               "orvelle_run_bench"};
  app.add_option("rows", row_counts, "Rows per run (default 5000)")->check(CLI::PositiveNumber);
  app.add_option("--scratch", scratch, "Folder for the generated inputs, reused when present");
  app.add_option("--repeat", options.repeat,
                 "Runs per side, taking turns; the one with the median CPU time is shown")
      ->check(CLI::PositiveNumber);
  app.add_option("--wrap", wrap, "Command to run orvelle under, such as a profiler");
  app.add_option("--wrap-baseline", wrap_baseline, "Command to run the baseline under");
  app.add_option("--log-dir", log_dir, "Folder for orvelle's progress log (default: the input's)")
      ->check(CLI::ExistingDirectory);
  CLI11_PARSE(app, argc, argv);
  if (row_counts.empty()) row_counts.push_back(5000);

  try {
    options.orvelle_wrapper = words_of(wrap);
    options.baseline_wrapper = words_of(wrap_baseline);
    options.log_dir = log_dir;
    for (const std::size_t rows : row_counts) bench_rows(scratch, rows, options);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "orvelle_run_bench: %s\n", error.what());
    return 1;
  }
  return 0;
}
