#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

// The progress log's file on disk.
namespace orvelle::progress {

// Hands a text to sink piece by piece, so that a long one is never whole in
// memory.
using TextSink = std::function<void(std::string_view)>;
using TextWriter = std::function<void(const TextSink& sink)>;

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

// Hands everything written to the file open at fd to the disk (fdatasync);
// a device that needs no flush, such as the null device, is passed over.
// Throws LogFileError naming path.
void flush_descriptor_to_disk(int fd, const std::string& path);

// An open file descriptor, closed by the destructor. Only a regular file or
// the null device is accepted: a directory, a pipe, a socket, any other
// device, and a symbolic link at the path itself (what it leads to is not
// the log's to write) are refused. A regular file is held under an
// exclusive lock (flock) while it is open, so that two runs never share one
// log; the lock goes with the descriptor.
class LogFile {
 public:
  // A closed file.
  LogFile() : fd_(-1) {}

  // Opens an existing file. Returns a closed LogFile when nothing exists at
  // path; throws LogFileError when something exists that cannot be opened
  // or is refused, or when another run holds its lock (reason "Another run
  // is using it"). With for_writing, the file is opened for reading and
  // writing where it can be, so that the one descriptor, and its lock,
  // serve the whole run; a file that can only be read is opened for reading
  // and tells why it cannot be written (see writable()).
  static LogFile open_existing(const std::string& path, bool for_writing = false);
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
  // Its size when it was opened: 0 for all but a regular file.
  std::uint64_t opened_size() const { return opened_size_; }
  // Whether it was opened for writing; otherwise write_refusal() says why
  // it could not be, for example "Permission denied".
  bool writable() const { return write_refusal_.empty(); }
  const std::string& write_refusal() const { return write_refusal_; }

  // Reads the next bytes into buffer, from the current position; an empty
  // view at the end. Throws LogFileError.
  std::string_view read_into(std::span<char> buffer);
  // Renames the file to its path followed by suffix, or by suffix and ".N"
  // for the first N from 1 at which nothing exists yet, and returns the new
  // path; path() stays the old one. Throws LogFileError.
  std::string move_aside(std::string_view suffix);
  // Writes all of bytes at offset. Once this returns the file holds them,
  // for this and any other process, even if this one is killed; only
  // flush_to_disk() makes them survive a crash of the machine. Throws
  // LogFileError.
  void write_at(std::uint64_t offset, std::string_view bytes);
  // Makes the file hold exactly the size bytes that write_text hands to its
  // sink, piece after piece: writes them from the start, cuts off what
  // followed, and hands both to the disk. Room for them is reserved first
  // where the file system can, so a full disk is found before the old text
  // is touched. Throws LogFileError.
  void replace(std::uint64_t size, const TextWriter& write_text);
  void replace(std::string_view bytes);
  // Cuts the file to size bytes. Throws LogFileError.
  void cut_at(std::uint64_t size);
  // Hands everything written so far to the disk (fdatasync). Throws
  // LogFileError.
  void flush_to_disk();
  // The descriptor, or -1 when closed; it stays this file's until close().
  int descriptor() const { return fd_; }
  // Closes the file; is_open() is false after. Throws LogFileError.
  void close();

 private:
  LogFile(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  static int open_descriptor(const std::string& path, int flags);
  // The file open at fd, checked and locked.
  static LogFile held(std::string path, int fd, std::string_view action);
  void check_kind(std::string_view action);
  void lock(std::string_view action);
  void write_bytes(std::uint64_t offset, std::string_view bytes);

  std::string path_;
  int fd_;
  bool regular_ = false;
  std::uint64_t opened_size_ = 0;
  std::string write_refusal_;
};

}  // namespace orvelle::progress
