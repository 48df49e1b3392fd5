#include "progress/log_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace orvelle::progress {
namespace {

constexpr std::string_view kReading = "read";
constexpr std::string_view kWriting = "write";
constexpr std::string_view kRenaming = "rename";

std::string errno_text() { return std::strerror(errno); }

// The null device, the one device a log may be: it reads as empty and
// swallows what is written, for a run that keeps no record.
bool is_null_device(const struct stat& info) {
  return S_ISCHR(info.st_mode) && info.st_rdev == makedev(1, 3);
}

// The reason an open with O_NOFOLLOW failed. ELOOP also stands for a loop of
// links among the folders on the way, which is told as it is.
std::string open_failure(const std::string& path) {
  const int error = errno;
  struct stat info {};
  if (error == ELOOP && ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
    return "It is a symbolic link";
  }
  return std::strerror(error);
}

// Renames from to to unless something exists at to. Returns false when it
// does; throws LogFileError for every other failure.
bool rename_if_free(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    return true;
  }
  if (errno == EEXIST) return false;
  if (errno != EINVAL && errno != ENOSYS) throw LogFileError(kRenaming, from, errno_text());
  // A file system that cannot refuse to replace: look first. Only another
  // run could slip in between, and the lock keeps it from this log.
  struct stat info {};
  if (::lstat(to.c_str(), &info) == 0) return false;
  if (::rename(from.c_str(), to.c_str()) != 0) throw LogFileError(kRenaming, from, errno_text());
  return true;
}

}  // namespace

LogFileError::LogFileError(std::string_view action, std::string path, std::string reason)
    : std::runtime_error("Could not " + std::string(action) + " logfile " + path + ": " + reason),
      path_(std::move(path)),
      reason_(std::move(reason)) {}

int LogFile::open_descriptor(const std::string& path, int flags) {
  // O_NONBLOCK keeps a named pipe from blocking the open; check_kind then
  // refuses it. O_NOFOLLOW: a link at the log's place may lead to any file
  // of the user's, which the run would then take for its log.
  return ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW, 0666);
}

LogFile LogFile::held(std::string path, int fd, std::string_view action) {
  LogFile file(std::move(path), fd);
  file.check_kind(action);
  file.lock(action);
  return file;
}

LogFile LogFile::open_existing(const std::string& path, bool for_writing) {
  std::string refusal = "It was opened for reading only";
  if (for_writing) {
    const int fd = open_descriptor(path, O_RDWR);
    if (fd >= 0) return held(path, fd, kReading);
    if (errno == ENOENT || errno == ENOTDIR) return LogFile();
    // Opened for reading below, which tells what the file is; writing it
    // fails for this reason when the run comes to it.
    refusal = errno_text();
  }
  const int fd = open_descriptor(path, O_RDONLY);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return LogFile();
    throw LogFileError(kReading, path, open_failure(path));
  }
  LogFile file = held(path, fd, kReading);
  file.write_refusal_ = std::move(refusal);
  return file;
}

LogFile LogFile::open_for_writing(const std::string& path) {
  // Not emptied here: emptying first would leave a window in which a killed
  // run loses the whole list of uploaded SKUs.
  const int fd = open_descriptor(path, O_WRONLY | O_CREAT);
  if (fd < 0) throw LogFileError(kWriting, path, open_failure(path));
  return held(path, fd, kWriting);
}

void LogFile::check_kind(std::string_view action) {
  struct stat info {};
  if (::fstat(fd_, &info) != 0) throw LogFileError(action, path_, errno_text());
  if (S_ISDIR(info.st_mode)) throw LogFileError(action, path_, std::strerror(EISDIR));
  regular_ = S_ISREG(info.st_mode);
  if (regular_) opened_size_ = static_cast<std::uint64_t>(info.st_size);
  // A device such as /dev/zero reads without end.
  if (!regular_ && !is_null_device(info)) throw LogFileError(action, path_, "Not a regular file");
}

void LogFile::lock(std::string_view action) {
  // Two runs writing one log each at their own offsets leave text that no
  // run can read. The null device holds nothing to share.
  if (!regular_) return;
  while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) throw LogFileError(action, path_, "Another run is using it");
    throw LogFileError(action, path_, errno_text());
  }
}

LogFile::LogFile(LogFile&& other) noexcept
    : path_(std::move(other.path_)),
      fd_(std::exchange(other.fd_, -1)),
      regular_(other.regular_),
      opened_size_(other.opened_size_),
      write_refusal_(std::move(other.write_refusal_)) {}

LogFile& LogFile::operator=(LogFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    path_ = std::move(other.path_);
    fd_ = std::exchange(other.fd_, -1);
    regular_ = other.regular_;
    opened_size_ = other.opened_size_;
    write_refusal_ = std::move(other.write_refusal_);
  }
  return *this;
}

LogFile::~LogFile() {
  // Whatever was written is in the file already; close cannot lose it.
  if (fd_ >= 0) ::close(fd_);
}

std::string_view LogFile::read_into(std::span<char> buffer) {
  for (;;) {
    const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
    if (n >= 0) return std::string_view(buffer.data(), static_cast<std::size_t>(n));
    if (errno != EINTR) throw LogFileError(kReading, path_, errno_text());
  }
}

std::string LogFile::move_aside(std::string_view suffix) {
  const std::string base = path_ + std::string(suffix);
  if (rename_if_free(path_, base)) return base;
  for (unsigned n = 1;; ++n) {
    std::string numbered = base + "." + std::to_string(n);
    if (rename_if_free(path_, numbered)) return numbered;
  }
}

void LogFile::write_at(std::uint64_t offset, std::string_view bytes) { write_bytes(offset, bytes); }

void LogFile::replace(std::uint64_t size, const TextWriter& write_text) {
  // Without room a write would stop part way and leave a log that no run
  // can read. The size stays as it is; file systems that cannot reserve
  // room are written to all the same.
  if (::fallocate(fd_, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) != 0 && errno == ENOSPC) {
    throw LogFileError(kWriting, path_, errno_text());
  }
  std::uint64_t offset = 0;
  write_text([&](std::string_view piece) {
    write_bytes(offset, piece);
    offset += piece.size();
  });
  cut_at(offset);
  flush_to_disk();
}

void LogFile::replace(std::string_view bytes) {
  replace(bytes.size(), [bytes](const TextSink& sink) { sink(bytes); });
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

void flush_descriptor_to_disk(int fd, const std::string& path) {
  while (::fdatasync(fd) != 0) {
    if (errno == EINTR) continue;
    // A device such as /dev/null cannot be flushed and needs no flushing.
    if (errno == EINVAL || errno == EROFS) break;
    throw LogFileError(kWriting, path, errno_text());
  }
}

void LogFile::flush_to_disk() { flush_descriptor_to_disk(fd_, path_); }

}  // namespace orvelle::progress
