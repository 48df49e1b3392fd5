#include "progress/log_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace orvelle::progress {
namespace {

constexpr std::string_view kReading = "read";
constexpr std::string_view kWriting = "write";

std::string errno_text() { return std::strerror(errno); }

}  // namespace

LogFileError::LogFileError(std::string_view action, std::string path, std::string reason)
    : std::runtime_error("Could not " + std::string(action) + " logfile " + path + ": " + reason),
      path_(std::move(path)),
      reason_(std::move(reason)) {}

LogFile LogFile::open_existing(const std::string& path) {
  // O_NONBLOCK keeps a named pipe from blocking the open; check_kind then
  // refuses it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return LogFile(path, -1);
    throw LogFileError(kReading, path, errno_text());
  }
  LogFile file(path, fd);
  file.check_kind(kReading);
  return file;
}

LogFile LogFile::open_for_writing(const std::string& path) {
  // Not emptied here: emptying first would leave a window in which a killed
  // run loses the whole list of uploaded SKUs.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
  if (fd < 0) throw LogFileError(kWriting, path, errno_text());
  LogFile file(path, fd);
  file.check_kind(kWriting);
  return file;
}

void LogFile::check_kind(std::string_view action) {
  struct stat info {};
  if (::fstat(fd_, &info) != 0) throw LogFileError(action, path_, errno_text());
  if (S_ISDIR(info.st_mode)) throw LogFileError(action, path_, std::strerror(EISDIR));
  if (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode)) {
    throw LogFileError(action, path_, "Not a regular file");
  }
}

LogFile::LogFile(LogFile&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {}

LogFile& LogFile::operator=(LogFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    path_ = std::move(other.path_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

LogFile::~LogFile() {
  // Whatever was written is in the file already; close cannot lose it.
  if (fd_ >= 0) ::close(fd_);
}

std::string LogFile::read_all() {
  std::string text;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      return text;
    } else if (errno != EINTR) {
      throw LogFileError(kReading, path_, errno_text());
    }
  }
}

void LogFile::write_at(std::uint64_t offset, std::string_view bytes) { write_bytes(offset, bytes); }

void LogFile::replace(std::string_view bytes) {
  // Without room a write would stop part way and leave a log that no run
  // can read. The size stays as it is; file systems that cannot reserve
  // room are written to all the same.
  if (::fallocate(fd_, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes.size())) != 0 &&
      errno == ENOSPC) {
    throw LogFileError(kWriting, path_, errno_text());
  }
  write_bytes(0, bytes);
  cut_at(bytes.size());
  flush_to_disk();
}

void LogFile::cut_at(std::uint64_t size) {
  // A device such as /dev/null has no length to cut.
  if (::ftruncate(fd_, static_cast<off_t>(size)) != 0 && errno != EINVAL) {
    throw LogFileError(kWriting, path_, errno_text());
  }
}

void LogFile::write_bytes(std::uint64_t offset, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw LogFileError(kWriting, path_, errno_text());
    }
    if (n == 0) throw LogFileError(kWriting, path_, "nothing could be written");
    bytes.remove_prefix(static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
}

void LogFile::close() {
  if (fd_ < 0) return;
  // The descriptor is gone even when close reports an error, so it must
  // not be closed again.
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0 && errno != EINTR) throw LogFileError(kWriting, path_, errno_text());
}

void LogFile::flush_to_disk() {
  while (::fdatasync(fd_) != 0) {
    if (errno == EINTR) continue;
    // A device such as /dev/null cannot be flushed and needs no flushing.
    if (errno == EINVAL || errno == EROFS) break;
    throw LogFileError(kWriting, path_, errno_text());
  }
}

}  // namespace orvelle::progress
