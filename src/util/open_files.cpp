#include "util/open_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <limits>

namespace orvelle::util {
namespace {

// The descriptors open now, from /proc; where that cannot be read, every
// number up to the limit is asked.
std::size_t open_descriptors(std::size_t limit) {
  if (DIR* listing = opendir("/proc/self/fd")) {
    std::size_t count = 0;
    while (const dirent* entry = readdir(listing)) {
      if (entry->d_name[0] != '.') ++count;
    }
    closedir(listing);
    // The listing's own descriptor is among them.
    return count > 0 ? count - 1 : 0;
  }
  std::size_t count = 0;
  const int most = static_cast<int>(std::min<std::size_t>(limit, 65'536));
  for (int descriptor = 0; descriptor < most; ++descriptor) {
    if (fcntl(descriptor, F_GETFD) != -1) ++count;
  }
  return count;
}

}  // namespace

void raise_open_file_limit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  rlimit raised = limit;
  raised.rlim_cur = limit.rlim_max;
  if (setrlimit(RLIMIT_NOFILE, &raised) == 0 || limit.rlim_max != RLIM_INFINITY) return;
  // Without a hard limit the system still has its own, which is the most a
  // process may ask for.
  std::ifstream nr_open("/proc/sys/fs/nr_open");
  rlim_t most = 0;
  if (nr_open >> most && most > limit.rlim_cur) {
    raised.rlim_cur = most;
    setrlimit(RLIMIT_NOFILE, &raised);
  }
}

std::size_t open_file_limit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
      limit.rlim_cur > std::numeric_limits<std::size_t>::max()) {
    return std::numeric_limits<std::size_t>::max();
  }
  return static_cast<std::size_t>(limit.rlim_cur);
}

std::size_t open_file_room() {
  const std::size_t soft = open_file_limit();
  if (soft == std::numeric_limits<std::size_t>::max()) return soft;
  const std::size_t open = open_descriptors(soft);
  return soft > open ? soft - open : 0;
}

}  // namespace orvelle::util
