// Ten million rows: validation's time beside a floor that reads the CSV and
// stats each image, and the peak memory of validation, of a whole run up to
// its first lookup, and of a run resumed from a log of all but the last 100
// rows, with the time it takes to get there; then the CPU of a log record
// with 10 and with as many SKUs in the log as the input has rows.
//
//   orvelle_millions_bench [--rows N] [--rounds R] [--scratch DIR] [--binary PATH]
//
// The input (20-character SKUs, images spread over 256 files) and the log
// are written once under the scratch folder and reused. The command runs as
// a child process with its trace on and is killed at the trace line that
// ends the step measured; its peak is the kernel's high-water mark (VmHWM)
// read just before. --binary measures another build, such as an older one.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "bench/cpu_time.h"
#include "bench/million_rows.h"
#include "bench/sandbox_process.h"
#include "input/ascending_rows.h"
#include "progress/progress_log.h"
#include "sync/row_outcomes.h"

namespace {

using orvelle::bench::Clock;
using orvelle::bench::cpu_seconds;
using orvelle::bench::own_cpu_seconds;
using orvelle::bench::seconds_since;
using orvelle::bench::MillionRows;

constexpr const char* TOKEN = "bench-token-0123456789";
constexpr std::size_t NOT_LOGGED = 100;

// The C floor of validation: the file read in blocks of 1 MiB, each line
// split at its comma, one stat per image.
double floor_seconds(const MillionRows& input) {
  const auto start = Clock::now();
  const int fd = ::open(input.csv().c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot open the input");
  std::vector<char> block(1 << 20);
  std::string line;
  std::string path = input.image_prefix();
  const std::size_t prefix_size = path.size();
  std::size_t found = 0;
  bool header = true;
  for (;;) {
    const ssize_t n = ::read(fd, block.data(), block.size());
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      const char c = block[static_cast<std::size_t>(i)];
      if (c != '\n') {
        line.push_back(c);
        continue;
      }
      const std::size_t comma = line.find(',');
      if (!header && comma != std::string::npos) {
        path.resize(prefix_size);
        path.append(line, comma + 1);
        struct stat info {};
        if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) ++found;
      }
      header = false;
      line.clear();
    }
  }
  ::close(fd);
  if (found != input.rows) throw std::runtime_error("the floor missed image files");
  return seconds_since(start);
}

long peak_rss_kib_of(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  throw std::runtime_error("no VmHWM for the child process");
}

struct StepFigures {
  double seconds = 0;
  double cpu_seconds = 0;
  long peak_rss_kib = 0;
};

// Runs the command until its trace shows marker, then kills it.
StepFigures run_until(std::vector<std::string> args, const std::string& marker) {
  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe failed");
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    const int null = ::open("/dev/null", O_RDONLY);
    dup2(null, STDIN_FILENO);
    close(out[0]);
    close(out[1]);
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(out[1]);
  StepFigures figures;
  figures.seconds = -1;
  std::string output;
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    output.append(buffer, static_cast<std::size_t>(n));
    if (output.find(marker) != std::string::npos) {
      figures.seconds = seconds_since(start);
      figures.peak_rss_kib = peak_rss_kib_of(pid);
      break;
    }
    // Only the end can hold the marker still to come.
    if (output.size() > (1 << 16)) output.erase(0, output.size() - 4096);
  }
  kill(pid, SIGKILL);
  close(out[0]);
  struct rusage usage {};
  wait4(pid, nullptr, 0, &usage);
  figures.cpu_seconds = cpu_seconds(usage);
  if (figures.seconds < 0) {
    std::fprintf(stderr, "%s", output.c_str());
    throw std::runtime_error("the command never reached \"" + marker + "\"");
  }
  return figures;
}

// A log in its written form: the SKUs of rows 1 to skus.
void write_log(const std::filesystem::path& path, std::size_t skus) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::string piece = "{\"posted_skus\": [";
  for (std::size_t n = 1; n <= skus; ++n) {
    if (n > 1) piece += ", ";
    piece += '"' + orvelle::bench::million_rows_sku(n) + '"';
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

void print_step(const char* what, const StepFigures& figures, std::size_t rows) {
  std::printf("%-40s %8.2f s   cpu %7.2f s   peak %7.1f MB (%.1f bytes a row)\n", what,
              figures.seconds, figures.cpu_seconds,
              static_cast<double>(figures.peak_rss_kib) / 1024.0,
              static_cast<double>(figures.peak_rss_kib) * 1024.0 / static_cast<double>(rows));
}

struct RecordCpu {
  double alone_us;
  double flushed_us;
};

// CPU per record, alone and each with its flush to disk, with the log
// holding the SKUs of the file at log.
RecordCpu record_cpu_us(const std::filesystem::path& log, std::size_t records) {
  using namespace orvelle::progress;
  LogReading reading = read_log_file(log.string());
  if (reading.found != LogFound::parsed) throw std::runtime_error("the log did not read as a log");
  ProgressLog progress(std::move(reading.file), std::move(reading.data));
  progress.save();
  double start = own_cpu_seconds();
  for (std::size_t i = 0; i < records; ++i) progress.record("APPENDED-" + std::to_string(i));
  const double alone = own_cpu_seconds() - start;
  start = own_cpu_seconds();
  for (std::size_t i = 0; i < records; ++i) {
    progress.record("FLUSHED-" + std::to_string(i));
    progress.flush_to_disk();
  }
  const double flushed = own_cpu_seconds() - start;
  progress.close();
  const double count = static_cast<double>(records);
  return {alone * 1e6 / count, flushed * 1e6 / count};
}

// What a fresh run over rows rows holds once every row is uploaded, beyond
// what it held at its first lookup: the pending rows, their outcomes and a
// log that records each of them, given room ahead as the run gives it. In a
// child process of this library's build, whose peak is read at the end; a
// run against the sandbox would take hours. Returns that peak and the
// child's resident memory before it began, in KiB.
std::pair<long, long> fresh_log_peak_kib(const std::filesystem::path& folder, std::size_t rows) {
  const auto path = folder / "fresh.log";
  std::filesystem::remove(path);
  int pipe_ends[2];
  if (::pipe(pipe_ends) != 0) throw std::runtime_error("no pipe");
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("no child process");
  if (pid == 0) {
    long figures[2] = {peak_rss_kib_of(::getpid()), 0};
    try {
      using namespace orvelle;
      progress::ProgressLog log(path.string(), progress::LogData{});
      log.save();
      input::AscendingRows pending;
      for (std::size_t row = 1; row <= rows; ++row) pending.add(row);
      log.make_room(rows, rows * 20);
      sync::RowOutcomes outcomes(rows);
      char sku[32];
      for (std::size_t i = 0; i < rows; ++i) {
        std::snprintf(sku, sizeof sku, "SKU-%016zu", pending[i]);
        log.record(sku);
        outcomes.finish(i, sync::Outcome::uploaded);
      }
      log.close();
      figures[1] = peak_rss_kib_of(::getpid());
    } catch (const std::exception& error) {
      std::fprintf(stderr, "orvelle_millions_bench: the fresh log: %s\n", error.what());
    }
    const ssize_t written = ::write(pipe_ends[1], figures, sizeof figures);
    ::_exit(written == static_cast<ssize_t>(sizeof figures) ? 0 : 1);
  }
  ::close(pipe_ends[1]);
  long figures[2] = {0, 0};
  const ssize_t got = ::read(pipe_ends[0], figures, sizeof figures);
  ::close(pipe_ends[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  std::filesystem::remove(path);
  if (got != static_cast<ssize_t>(sizeof figures) || figures[1] == 0) {
    throw std::runtime_error("the fresh log's child failed");
  }
  return {figures[1], figures[0]};
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t rows = 10'000'000;
  std::size_t rounds = 3;
  std::size_t records = 20000;
  std::string scratch = (std::filesystem::temp_directory_path() / "orvelle-millions-bench").string();
  std::string binary = ORVELLE_BINARY;

  CLI::App app{"Validation, a run and a resume over millions of rows: time and peak memory.",
               "orvelle_millions_bench"};
  app.add_option("--rows", rows, "Rows of the input")->check(CLI::Range(1000, 100'000'000));
  app.add_option("--rounds", rounds, "Rounds of the validation; the best counts")
      ->check(CLI::PositiveNumber);
  app.add_option("--records", records, "Log records timed at each log size")
      ->check(CLI::PositiveNumber);
  app.add_option("--scratch", scratch, "Folder for the generated files");
  app.add_option("--binary", binary, "The orvelle command to run")->check(CLI::ExistingFile);
  CLI11_PARSE(app, argc, argv);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);

  try {
    const MillionRows input = orvelle::bench::prepare_million_rows(scratch, rows);
    const auto master_log = input.folder / "master.log";
    if (!std::filesystem::exists(master_log)) write_log(master_log, rows - NOT_LOGGED);
    const auto small_log = input.folder / "small.log";
    write_log(small_log, 10);
    std::printf("%zu rows (%.1f MB), %ld cores, the command %s\n", rows,
                static_cast<double>(std::filesystem::file_size(input.csv())) / 1e6,
                sysconf(_SC_NPROCESSORS_ONLN), binary.c_str());

    const std::vector<std::string> common = {
        binary,   input.csv().string(), "--token", TOKEN, "--prefix", input.image_prefix(),
        "--verbose"};
    floor_seconds(input);  // warms the caches
    double floor = 1e300;
    StepFigures validation{1e300, 1e300, 0};
    for (std::size_t round = 0; round < rounds; ++round) {
      floor = std::min(floor, floor_seconds(input));
      std::vector<std::string> args = common;
      args.insert(args.end(), {"--server", "http://127.0.0.1:9"});
      const StepFigures run = run_until(args, "done validating ");
      validation.seconds = std::min(validation.seconds, run.seconds);
      validation.cpu_seconds = std::min(validation.cpu_seconds, run.cpu_seconds);
      validation.peak_rss_kib = std::max(validation.peak_rss_kib, run.peak_rss_kib);
    }
    std::printf("%-40s %8.2f s\n", "floor: read the CSV, stat each image", floor);
    print_step("validation", validation, rows);
    std::printf("%-40s %8.3f\n", "validation's time over the floor's", validation.seconds / floor);

    const orvelle::bench::SandboxProcess service(input.products_json(), TOKEN);
    const auto log = input.folder / "run.log";
    std::filesystem::remove(log);
    std::vector<std::string> args = common;
    args.insert(args.end(), {"--server", service.url(), "--logfile", log.string()});
    print_step("a whole run, up to its first lookup", run_until(args, "Retrieving product ID"),
               rows);

    std::filesystem::copy_file(master_log, log, std::filesystem::copy_options::overwrite_existing);
    args.push_back("--resume");
    const StepFigures resume = run_until(args, "Retrieving product ID");
    print_step("a resume, up to its first lookup", resume, rows);
    std::printf("%-40s %8.3f\n", "its time over validation's", resume.seconds / validation.seconds);

    const auto [fresh_peak, fresh_before] = fresh_log_peak_kib(input.folder, rows);
    std::printf("%-40s %8s   peak %8.1f MB, %.1f MB more than at its start\n",
                "a fresh run's records, all rows", "",
                static_cast<double>(fresh_peak) / 1024.0,
                static_cast<double>(fresh_peak - fresh_before) / 1024.0);

    std::filesystem::copy_file(small_log, log, std::filesystem::copy_options::overwrite_existing);
    const RecordCpu small = record_cpu_us(log, records);
    std::filesystem::copy_file(master_log, log, std::filesystem::copy_options::overwrite_existing);
    const RecordCpu large = record_cpu_us(log, records);
    std::printf("a log record's CPU, 10 SKUs logged        %8.2f us, with its flush %6.1f us\n",
                small.alone_us, small.flushed_us);
    std::printf(
        "a log record's CPU, %zu SKUs logged %8.2f us (%+.0f %%), with its flush %6.1f us (%+.0f "
        "%%)\n",
        rows - NOT_LOGGED, large.alone_us, (large.alone_us / small.alone_us - 1) * 100,
        large.flushed_us, (large.flushed_us / small.flushed_us - 1) * 100);
    std::filesystem::remove(log);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "orvelle_millions_bench: %s\n", error.what());
    return 1;
  }
  return 0;
}
