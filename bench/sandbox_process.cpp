/*
 * Starts a child whose standard output is a pipe and reads that pipe until the first line tells
 * the address. The constructor returns only then, so a caller can connect at once. If it fails
 * after the spawn it calls stop() itself, because no destructor runs for an object whose
 * constructor throws. In pid_ and output_, -1 means nothing to release.
 */
#include "bench/sandbox_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <vector>

extern char** environ;

namespace orvelle::bench {
namespace {

constexpr std::string_view LISTENING = "orvelle-sandbox listening on ";
// Reading a large products file takes a while.
constexpr std::chrono::seconds START_TIMEOUT{60};

}  // namespace

SandboxProcess::SandboxProcess(const std::filesystem::path& products_json, const std::string& token,
                               const std::vector<std::string>& options, const std::string& binary) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  }
  output_ = pipe_fds[0];

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // The copy at descriptor 1 does not inherit O_CLOEXEC, while both original pipe ends close on
  // exec.
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  std::vector<std::string> argv{binary.empty() ? SANDBOX_BINARY : binary,
                                "--port",
                                "0",
                                "--quiet",
                                "--products",
                                products_json.string(),
                                "--token",
                                token};
  argv.insert(argv.end(), options.begin(), options.end());
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  // posix_spawn returns its error code instead of setting errno.
  const int code = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  if (code != 0) {
    pid_ = -1;
    ::close(output_);
    throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(code));
  }

  std::string first_line;
  const auto deadline = std::chrono::steady_clock::now() + START_TIMEOUT;
  while (first_line.find('\n') == std::string::npos) {
    // Recomputed for each read, so output arriving in small pieces cannot extend the 60 s.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd ready{output_, POLLIN, 0};
    char buffer[256];
    ssize_t n = 0;
    if (left.count() > 0 && ::poll(&ready, 1, static_cast<int>(left.count())) > 0) {
      n = ::read(output_, buffer, sizeof buffer);
    }
    // n is still 0 after a timeout, and read gives 0 when the child exits early.
    if (n <= 0) {
      stop();
      throw std::runtime_error("the sandbox did not start; it said: " + first_line);
    }
    first_line.append(buffer, static_cast<std::size_t>(n));
  }
  first_line.resize(first_line.find('\n'));
  if (!first_line.starts_with(LISTENING)) {
    stop();
    throw std::runtime_error("the sandbox said: " + first_line);
  }
  url_ = first_line.substr(LISTENING.size());
}

SandboxProcess::~SandboxProcess() { stop(); }

void SandboxProcess::stop() noexcept {
  // The guard matters: kill with -1 would signal every process the user may signal.
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }
  if (output_ >= 0) {
    ::close(output_);
    output_ = -1;
  }
}

}  // namespace orvelle::bench
