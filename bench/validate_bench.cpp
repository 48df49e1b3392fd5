// Measures validation of a generated input by the built orvelle binary
// against the floor: one stat per row on the same image paths.
//
//   validate_bench [folder [rows [rounds]]]
//
// The data is made once in folder (default /tmp/orvelle-bench-1m) and
// reused. Each round runs the baseline in this process, then orvelle in a
// child process with the trace on; the child's validation time is taken from
// its start to its "done validating" trace, after which it is killed (it
// would only go on to sign in). Its peak resident memory is the VmHWM of
// /proc/<pid>/status read just before: ru_maxrss would also count the pages
// that the child shared with this process between fork and exec, such as
// the baseline's million paths. The best time of the rounds counts. CPU
// times (user and system) are printed too: on a busy machine they vary less
// than the elapsed times.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/cpu_time.h"
#include "bench/bench_data.h"

namespace {

using orvelle::bench::Clock;
using orvelle::bench::cpu_seconds;
using orvelle::bench::own_cpu_seconds;
using orvelle::bench::seconds_since;

struct Timing {
  double seconds;
  double cpu_seconds;
};

// The paths are made before the clock starts, so that only the stat calls
// are timed.
Timing stat_baseline(const std::vector<std::string>& paths) {
  std::size_t found = 0;
  const double cpu_start = own_cpu_seconds();
  const auto start = Clock::now();
  for (const std::string& path : paths) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) ++found;
  }
  const double elapsed = seconds_since(start);
  const double cpu = own_cpu_seconds() - cpu_start;
  if (found != paths.size()) throw std::runtime_error("the baseline missed image files");
  return {elapsed, cpu};
}

struct ChildRun {
  Timing timing;
  long peak_rss_kib;
};

long peak_rss_kib_of(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  throw std::runtime_error("no VmHWM for the child process");
}

ChildRun run_validation(const std::filesystem::path& folder, std::size_t rows) {
  const std::string csv = (folder / "products.csv").string();
  const std::string prefix = folder.string() + "/";
  std::vector<std::string> args = {
      ORVELLE_BINARY,       csv,        "--token", "x",        "--server",
      "http://127.0.0.1:9", "--prefix", prefix,    "--verbose"};
  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe failed");
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(out[1]);

  const std::string done = "done validating " + std::to_string(rows) + " rows\n";
  std::string output;
  double elapsed = -1;
  long peak_rss_kib = 0;
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    output.append(buffer, static_cast<std::size_t>(n));
    if (output.find(done) != std::string::npos) {
      elapsed = seconds_since(start);
      peak_rss_kib = peak_rss_kib_of(pid);
      break;
    }
  }
  kill(pid, SIGKILL);
  close(out[0]);
  struct rusage usage {};
  wait4(pid, nullptr, 0, &usage);
  if (elapsed < 0) {
    std::cerr << output;
    throw std::runtime_error("orvelle did not pass validation");
  }
  return {{elapsed, cpu_seconds(usage)}, peak_rss_kib};
}

std::size_t number_argument(char* text, const char* what) {
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text, &end, 10);
  if (end == text || *end != '\0' || value == 0)
    throw std::runtime_error(std::string("bad ") + what);
  return static_cast<std::size_t>(value);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::filesystem::path folder = argc > 1 ? argv[1] : "/tmp/orvelle-bench-1m";
    const std::size_t rows = argc > 2 ? number_argument(argv[2], "row count") : 1'000'000;
    const std::size_t rounds = argc > 3 ? number_argument(argv[3], "round count") : 3;
    orvelle::bench::ensure_bench_data(folder, rows);
    std::vector<std::string> paths;
    paths.reserve(rows);
    for (std::size_t i = 0; i < rows; ++i) {
      paths.push_back(folder.string() + "/" + orvelle::bench::image_value(i));
    }

    stat_baseline(paths);  // warms the file system's caches
    Timing baseline{1e300, 1e300};
    Timing validation{1e300, 1e300};
    long peak_rss_kib = 0;
    for (std::size_t round = 0; round < rounds; ++round) {
      const Timing floor = stat_baseline(paths);
      const ChildRun run = run_validation(folder, rows);
      baseline = {std::min(baseline.seconds, floor.seconds),
                  std::min(baseline.cpu_seconds, floor.cpu_seconds)};
      validation = {std::min(validation.seconds, run.timing.seconds),
                    std::min(validation.cpu_seconds, run.timing.cpu_seconds)};
      peak_rss_kib = std::max(peak_rss_kib, run.peak_rss_kib);
    }

    const double per_row = 1e6 / static_cast<double>(rows);
    std::printf("rows                  %zu, best of %zu rounds\n", rows, rounds);
    std::printf("stat baseline         %.3f s   %.2f us per row   cpu %.3f s\n", baseline.seconds,
                baseline.seconds * per_row, baseline.cpu_seconds);
    std::printf("validation (orvelle)  %.3f s   %.0f rows/s   cpu %.3f s\n", validation.seconds,
                static_cast<double>(rows) / validation.seconds, validation.cpu_seconds);
    std::printf("ratio to baseline     %.3f   (target: 1.25 or less)   cpu %.3f\n",
                validation.seconds / baseline.seconds,
                validation.cpu_seconds / baseline.cpu_seconds);
    std::printf(
        "peak resident memory  %.1f MB   (orvelle child process, VmHWM; target: under 100)\n",
        static_cast<double>(peak_rss_kib) / 1024.0);
    return 0;
  } catch (const std::exception& error) {
    std::cerr << "validate_bench: " << error.what() << '\n';
    return 1;
  }
}
