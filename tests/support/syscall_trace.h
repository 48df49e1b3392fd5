#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace orvelle::test_support {

// A command run under strace, which notes each pwrite64 and fdatasync it
// makes (or the calls named): how the progress log is written and flushed
// to disk, seen from outside the process. The trace file fills while the
// command runs.
class SyscallTrace {
 public:
  struct Event {
    bool flush;         // fdatasync; otherwise pwrite64
    std::string bytes;  // what pwrite64 wrote, as strace quotes it
  };

  // Whether strace is there to run (scripts/install-deps installs it).
  static bool available();

  explicit SyscallTrace(std::filesystem::path file, std::string calls = "pwrite64,fdatasync")
      : file_(std::move(file)), calls_(std::move(calls)) {}

  // argv run under strace, its children followed. A leak check at the end
  // of a sanitizer build is turned off, since it needs to trace the process
  // itself.
  std::vector<std::string> command(const std::vector<std::string>& argv) const;

  // The process id of the first call noted (the command's own, not
  // strace's), or -1 before any.
  int first_pid() const;
  // The events noted so far, in order.
  std::vector<Event> events() const;
  // Every call noted so far, as strace writes it, in order.
  std::vector<std::string> lines() const;
  // Whether a flush follows the first write whose bytes hold text.
  bool flushed_after_write_of(std::string_view text) const;
  // Whether something was written and the last write is followed by a
  // flush: nothing waits for its flush to disk.
  bool ends_flushed() const;

 private:
  std::filesystem::path file_;
  std::string calls_;
};

}  // namespace orvelle::test_support
