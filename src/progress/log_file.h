#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

// The progress log's file on disk.
namespace orvelle::progress {

// The progress log file cannot be opened, read or written. what() names the
// path and the reason, for example "Could not read logfile a.csv.log: Is a
// directory".
class LogFileError : public std::runtime_error {
 public:
  LogFileError(std::string_view action, std::string path, std::string reason);
  const std::string& path() const { return path_; }
  const std::string& reason() const { return reason_; }

 private:
  std::string path_;
  std::string reason_;
};

// An open file descriptor, closed by the destructor. Only a regular file or
// the null device is accepted: a directory, a pipe, a socket, any other
// device, and a symbolic link at the path itself (what it leads to is not
// the log's to write) are refused. A regular file is held under an
// exclusive lock (flock) while it is open, so that two runs never share one
// log; the lock goes with the descriptor.
class LogFile {
 public:
  // Opens an existing file for reading. Returns a closed LogFile when nothing
  // exists at path; throws LogFileError when something exists that cannot
  // be opened or is refused, or when another run holds its lock (reason
  // "Another run is using it").
  static LogFile open_existing(const std::string& path);
  // Opens the file for writing, creating it when needed. What it holds
  // stays until replace() writes over it, so a run killed in between still
  // leaves the old log. Throws LogFileError as open_existing does.
  static LogFile open_for_writing(const std::string& path);

  LogFile(LogFile&& other) noexcept;
  LogFile& operator=(LogFile&& other) noexcept;
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;
  ~LogFile();

  bool is_open() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }

  // Whether it is a regular file (and not the null device).
  bool is_regular() const { return regular_; }

  // Reads from the current position to the end, but no more than limit
  // bytes. Throws LogFileError.
  std::string read_up_to(std::size_t limit);
  // Renames the file to its path followed by suffix, or by suffix and ".N"
  // for the first N from 1 at which nothing exists yet, and returns the new
  // path; path() stays the old one. Throws LogFileError.
  std::string move_aside(std::string_view suffix);
  // Writes all of bytes at offset. Once this returns the file holds them,
  // for this and any other process, even if this one is killed; only
  // flush_to_disk() makes them survive a crash of the machine. Throws
  // LogFileError.
  void write_at(std::uint64_t offset, std::string_view bytes);
  // Makes the file hold exactly bytes: writes them from the start, cuts off
  // what followed, and hands both to the disk. Room for them is reserved
  // first where the file system can, so a full disk is found before the old
  // text is touched. Throws LogFileError.
  void replace(std::string_view bytes);
  // Cuts the file to size bytes. Throws LogFileError.
  void cut_at(std::uint64_t size);
  // Hands everything written so far to the disk (fdatasync). Throws
  // LogFileError.
  void flush_to_disk();
  // Closes the file; is_open() is false after. Throws LogFileError.
  void close();

 private:
  LogFile(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  void check_kind(std::string_view action);
  void lock(std::string_view action);
  void write_bytes(std::uint64_t offset, std::string_view bytes);

  std::string path_;
  int fd_;
  bool regular_ = false;
};

}  // namespace orvelle::progress
