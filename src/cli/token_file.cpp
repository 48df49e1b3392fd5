#include "cli/token_file.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "console/interrupt.h"
#include "console/run_end.h"

namespace orvelle::cli {
namespace {

// How often a wait for a stream's writer looks for Ctrl-C.
constexpr int POLL_MILLISECONDS = 100;

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

[[noreturn]] void cannot_read(const std::string& path, int error) {
  throw std::runtime_error("could not read " + path + ": " + std::strerror(error));
}

// Waits until the stream has something to read, or its writer is gone.
void wait_for_data(int fd, const std::string& path) {
  for (;;) {
    console::throw_if_interrupted();
    pollfd wanted{fd, POLLIN, 0};
    const int ready = ::poll(&wanted, 1, POLL_MILLISECONDS);
    if (ready > 0) return;
    if (ready < 0 && errno != EINTR) cannot_read(path, errno);
  }
}

}  // namespace

std::string read_token_file(const std::string& path) {
  // Opened without blocking: a named pipe would hold the open until a
  // writer comes, where Ctrl-C could not be heard.
  const Descriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (file.get() < 0) cannot_read(path, errno);
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) cannot_read(path, errno);
  if (S_ISDIR(info.st_mode)) cannot_read(path, EISDIR);
  // A stream is read a byte at a time, so that nothing past the first line
  // is taken from it (it may be standard input, which the questions read).
  const bool stream = !S_ISREG(info.st_mode);
  std::string token;
  char buffer[4096];
  for (;;) {
    if (stream) wait_for_data(file.get(), path);
    const ssize_t n = ::read(file.get(), buffer, stream ? 1 : sizeof buffer);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      cannot_read(path, errno);
    }
    const std::string_view read(buffer, static_cast<std::size_t>(n));
    const std::size_t end = read.find('\n');
    token.append(read.substr(0, end));
    const bool line_ends = end != std::string_view::npos || n == 0;
    if (line_ends && token.ends_with('\r')) token.pop_back();
    // Until the line ends, one byte more may be the CR of a CR LF.
    if (token.size() > MAX_TOKEN_FILE_LINE + (line_ends ? 0 : 1)) {
      throw std::runtime_error(path + " has a first line longer than " +
                               std::to_string(MAX_TOKEN_FILE_LINE) + " bytes");
    }
    if (line_ends) break;
  }
  if (token.empty()) throw std::runtime_error(path + " holds no token on its first line");
  return token;
}

}  // namespace orvelle::cli
