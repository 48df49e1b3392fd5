/*
 * Starts a command with posix_spawnp, its standard streams redirected to files, and waits for it
 * with wait4, which hands back the exit status and the resource usage of that child together. The
 * wall time spans the spawn and the wait. Output goes straight to the files, so the parent has no
 * pipe to drain while it waits.
 */
#include "bench/child_run.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace orvelle::bench {
namespace {

std::chrono::microseconds duration_of(const timeval& time) {
  return std::chrono::seconds(time.tv_sec) + std::chrono::microseconds(time.tv_usec);
}

// Ties the file actions to a scope, so they are destroyed also when run_child throws. Copying is
// deleted because two owners would destroy the same actions twice.
class SpawnActions {
 public:
  SpawnActions() { posix_spawn_file_actions_init(&actions_); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;

  void open(int fd, const std::string& path, int flags) {
    posix_spawn_file_actions_addopen(&actions_, fd, path.c_str(), flags, 0644);
  }
  const posix_spawn_file_actions_t* get() const { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

}  // namespace

ChildFigures run_child(const std::vector<std::string>& argv, const std::filesystem::path& out,
                       const std::filesystem::path& err) {
  std::vector<char*> args;
  // The pointers borrow the strings in argv, which outlive the spawn; the cast only satisfies the
  // char* signature.
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  SpawnActions actions;
  actions.open(0, "/dev/null", O_RDONLY);
  actions.open(1, out.string(), O_WRONLY | O_CREAT | O_TRUNC);
  actions.open(2, err.string(), O_WRONLY | O_CREAT | O_TRUNC);

  const auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  // The error comes back as the return value, not through errno, and a name without a slash is
  // looked up in PATH.
  if (const int code = posix_spawnp(&pid, args[0], actions.get(), nullptr, args.data(), environ);
      code != 0) {
    throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(code));
  }
  int status = 0;
  rusage usage{};
  while (::wait4(pid, &status, 0, &usage) < 0) {
    // A signal handled by the parent can interrupt the wait while the child still runs, so only
    // other errors end it.
    if (errno != EINTR)
      throw std::runtime_error("cannot wait for " + argv[0] + ": " + std::strerror(errno));
  }

  ChildFigures figures;
  figures.wall = std::chrono::steady_clock::now() - start;
  // A child killed by SIGKILL, signal 9, is reported as 137.
  figures.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  figures.user_cpu = duration_of(usage.ru_utime);
  figures.system_cpu = duration_of(usage.ru_stime);
  figures.peak_rss_kib = usage.ru_maxrss;
  return figures;
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace orvelle::bench
