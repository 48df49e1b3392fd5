#pragma once

#include <cstddef>
#include <ctime>
#include <string>

// The line that --stats writes to standard error every so many seconds, for
// runs whose output goes to a file, where no bar is drawn.
namespace orvelle::console {

struct StatsFigures {
  std::tm local_time{};  // when the line is written
  std::size_t done = 0;  // rows ended, whatever their outcome
  std::size_t total = 0;
  double seconds = 0;        // since the rows began
  std::size_t uploaded = 0;  // in a dry run: would be uploaded
  std::size_t skipped = 0;
  std::size_t failed = 0;
  bool dry_run = false;
};

// "2026-12-19 01:58:06  30/100 rows (30%)  12.5/s  00:05 left  uploaded 28,
// skipped 1, failed 1"; a dry run says "would upload". done beyond total
// counts as total.
std::string render_stats_line(const StatsFigures& figures);

}  // namespace orvelle::console
