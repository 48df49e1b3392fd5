#include "support/pty.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <stdexcept>

#include "support/process.h"

extern char** environ;

namespace orvelle::test_support {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

std::runtime_error system_failure(const std::string& what) {
  return std::runtime_error(what + ": " + std::strerror(errno));
}

// Reads what is there; false at the end. A pseudo-terminal's controlling
// side reports its end as EIO once the last program on it has gone.
bool read_some(int fd, std::string& sink) {
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      sink.append(buffer, static_cast<std::size_t>(n));
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    return false;
  }
}

void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw system_failure("write to the test terminal");
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

// The child's environment, built before fork so the child only calls exec.
std::vector<std::string> child_environment(const PtyOptions& options) {
  std::map<std::string, std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text = *entry;
    const auto equals = text.find('=');
    if (equals == std::string_view::npos) continue;
    variables[std::string(text.substr(0, equals))] = std::string(text.substr(equals + 1));
  }
  variables["TERM"] = "xterm";
  variables.erase("NO_COLOR");
  for (const auto& [name, value] : options.env) {
    if (value) {
      variables[name] = *value;
    } else {
      variables.erase(name);
    }
  }
  std::vector<std::string> result;
  for (const auto& [name, value] : variables) result.push_back(name + "=" + value);
  return result;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  for (auto& text : texts) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

}  // namespace

PtyPair::PtyPair(unsigned short columns, bool raw) {
  winsize size{};
  size.ws_col = columns;
  size.ws_row = 24;
  if (openpty(&controller_fd_, &terminal_fd_, nullptr, nullptr, &size) != 0) {
    throw system_failure("openpty");
  }
  if (raw) {
    termios modes{};
    tcgetattr(terminal_fd_, &modes);
    cfmakeraw(&modes);
    tcsetattr(terminal_fd_, TCSANOW, &modes);
  }
}

PtyPair::~PtyPair() {
  if (terminal_fd_ >= 0) close(terminal_fd_);
  if (controller_fd_ >= 0) close(controller_fd_);
}

std::string PtyPair::read_until(std::string_view end, milliseconds timeout) {
  const auto deadline = steady_clock::now() + timeout;
  std::string text;
  while (!text.ends_with(end)) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - steady_clock::now());
    pollfd ready{controller_fd_, POLLIN, 0};
    if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
      throw std::runtime_error("the terminal did not show the expected end; it showed: " + text);
    }
    // Byte by byte, so that nothing after end is taken.
    char c = 0;
    if (::read(controller_fd_, &c, 1) == 1) text.push_back(c);
  }
  return text;
}

std::string PtyPair::drain() {
  static constexpr std::string_view marker = "\x01<drained>\x01";
  write_all(terminal_fd_, marker);
  std::string text = read_until(marker);
  text.resize(text.size() - marker.size());
  return text;
}

PtyProcess::PtyProcess(const std::vector<std::string>& argv, PtyOptions options) {
  std::vector<std::string> args = argv;
  std::vector<std::string> environment = child_environment(options);
  std::vector<char*> arg_pointers = pointers(args);
  std::vector<char*> env_pointers = pointers(environment);

  int in[2] = {-1, -1};
  int out[2] = {-1, -1};
  if (options.stderr_only && (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)) {
    throw system_failure("pipe");
  }
  if (options.stdout_apart && pipe2(out, O_CLOEXEC) != 0) throw system_failure("pipe");
  winsize size{};
  size.ws_col = options.columns;
  size.ws_row = 24;
  pid_ = forkpty(&controller_fd_, nullptr, nullptr, &size);
  if (pid_ < 0) throw system_failure("forkpty");
  if (pid_ == 0) {
    if (options.stderr_only) {
      dup2(in[0], STDIN_FILENO);
      dup2(out[1], STDOUT_FILENO);
    }
    if (options.stdout_apart) dup2(out[1], STDOUT_FILENO);
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
    execve(arg_pointers[0], arg_pointers.data(), env_pointers.data());
    _exit(127);
  }
  fcntl(controller_fd_, F_SETFD, FD_CLOEXEC);
  if (options.stderr_only) {
    close(in[0]);
    close(out[1]);
    // A child that stops reading early must not kill the test.
    signal(SIGPIPE, SIG_IGN);
    try {
      write_all(in[1], options.stdin_text);
    } catch (const std::runtime_error&) {
      // The child has gone; wait() reports how it ended.
    }
    close(in[1]);
    out_fd_ = out[0];
  }
  if (options.stdout_apart) {
    close(out[1]);
    out_fd_ = out[0];
  }
}

PtyProcess::~PtyProcess() {
  if (pid_ > 0) reap_child(pid_, true);
  if (controller_fd_ >= 0) close(controller_fd_);
  if (out_fd_ >= 0) close(out_fd_);
}

void PtyProcess::send(std::string_view text) { write_all(controller_fd_, text); }

void PtyProcess::send_signal(int signal_number) {
  if (pid_ > 0) kill(pid_, signal_number);
}

termios PtyProcess::modes() const {
  termios modes{};
  // On Linux the controlling side reports the terminal side's modes.
  if (tcgetattr(controller_fd_, &modes) != 0) throw system_failure("tcgetattr");
  return modes;
}

bool PtyProcess::pump(milliseconds timeout) {
  // The terminal stays open after its end, so that modes() can still be read.
  pollfd fds[2] = {{screen_open_ ? controller_fd_ : -1, POLLIN, 0}, {out_fd_, POLLIN, 0}};
  if (fds[0].fd < 0 && fds[1].fd < 0) return false;
  if (poll(fds, 2, static_cast<int>(timeout.count())) <= 0) return true;
  if (fds[0].fd >= 0 && fds[0].revents != 0 && !read_some(fds[0].fd, result_.screen)) {
    screen_open_ = false;
  }
  if (fds[1].fd >= 0 && fds[1].revents != 0 && !read_some(fds[1].fd, result_.out)) {
    close(out_fd_);
    out_fd_ = -1;
  }
  return screen_open_ || out_fd_ >= 0;
}

bool PtyProcess::wait_for(std::string_view text, milliseconds timeout) {
  const auto deadline = steady_clock::now() + timeout;
  for (;;) {
    const auto found = result_.screen.find(text, matched_);
    if (found != std::string::npos) {
      matched_ = found + text.size();
      return true;
    }
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - steady_clock::now());
    if (left.count() <= 0) return false;
    if (!pump(std::min(left, milliseconds(50))) &&
        result_.screen.find(text, matched_) == std::string::npos) {
      return false;
    }
  }
}

PtyResult PtyProcess::wait(milliseconds timeout) {
  const auto deadline = steady_clock::now() + timeout;
  while (pump(milliseconds(50))) {
    if (steady_clock::now() > deadline) {
      result_.status = reap_child(pid_, true);
      return result_;
    }
  }
  result_.status = reap_child(pid_, false);
  return result_;
}

}  // namespace orvelle::test_support
