#include "console/stats_line.h"

#include <algorithm>

#include "console/pace_text.h"

namespace orvelle::console {

std::string render_stats_line(const StatsFigures& figures) {
  char time[32];
  if (std::strftime(time, sizeof time, "%Y-%m-%d %H:%M:%S", &figures.local_time) == 0) time[0] = 0;
  const std::size_t done = std::min(figures.done, figures.total);
  const std::size_t percent = figures.total == 0 ? 100 : done * 100 / figures.total;
  std::string left;
  if (done >= figures.total) {
    left = clock_text(0);
  } else if (done == 0) {
    left = "?";
  } else {
    // The rows left are taken to go at the average pace so far.
    left = clock_text(figures.seconds * static_cast<double>(figures.total - done) /
                      static_cast<double>(done));
  }
  std::string line = time;
  line += "  " + std::to_string(done) + "/" + std::to_string(figures.total) + " rows (" +
          std::to_string(percent) + "%)  " + rate_text(done, figures.seconds) + "  " + left +
          " left  ";
  line += figures.dry_run ? "would upload " : "uploaded ";
  line += std::to_string(figures.uploaded) + ", skipped " + std::to_string(figures.skipped) +
          ", failed " + std::to_string(figures.failed);
  return line;
}

}  // namespace orvelle::console
