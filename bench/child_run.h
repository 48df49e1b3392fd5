#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

// Runs one command as a child process and measures it alone: its own CPU
// time and peak resident memory come from wait4, so nothing of the
// benchmark process (the service threads included) is counted.
namespace orvelle::bench {

struct ChildFigures {
  int exit_status = -1;  // 128 + signal number when killed
  std::chrono::duration<double> wall{};
  std::chrono::microseconds user_cpu{};
  std::chrono::microseconds system_cpu{};
  long peak_rss_kib = 0;

  std::chrono::microseconds cpu() const { return user_cpu + system_cpu; }
};

// Runs argv with standard input from /dev/null and standard output and
// error written to the given files. Throws std::runtime_error when the
// child cannot be started.
ChildFigures run_child(const std::vector<std::string>& argv, const std::filesystem::path& out,
                       const std::filesystem::path& err);

// The whole text of a file the child wrote, such as its output.
std::string read_text(const std::filesystem::path& path);

}  // namespace orvelle::bench
