/*
 * Builds the strace command line for a test to run, then reads the trace file to tell whether
 * writes were followed by a flush. Each query opens the file anew, so it can be asked while the
 * command still runs and sees what has been noted by then.
 */
#include "support/syscall_trace.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace orvelle::test_support {
namespace {

constexpr const char* STRACE = "/usr/bin/strace";

}  // namespace

bool SyscallTrace::available() { return ::access(STRACE, X_OK) == 0; }

std::vector<std::string> SyscallTrace::command(const std::vector<std::string>& argv) const {
  const char* sanitizer_options = std::getenv("ASAN_OPTIONS");
  std::string options = sanitizer_options != nullptr ? sanitizer_options : "";
  if (!options.empty()) options += ":";
  // Comes last because the later setting of an option wins: "detect_leaks=1" becomes
  // "detect_leaks=1:detect_leaks=0".
  options += "detect_leaks=0";
  // --seccomp-bpf stops the command only at the calls traced, so it runs at
  // nearly its own pace.
  std::vector<std::string> traced{
      STRACE, "-f",   "-qq", "--seccomp-bpf",           "-e", "trace=" + calls_,
      "-s",   "4096", "-E",  "ASAN_OPTIONS=" + options, "-o", file_.string()};
  traced.insert(traced.end(), argv.begin(), argv.end());
  return traced;
}

int SyscallTrace::first_pid() const {
  std::ifstream in(file_);
  int pid = -1;
  in >> pid;
  // With -f and -o strace starts each line with a process id; an empty or absent file fails the
  // read and gives -1.
  return in ? pid : -1;
}

std::vector<std::string> SyscallTrace::lines() const {
  std::vector<std::string> noted;
  std::ifstream in(file_);
  for (std::string line; std::getline(in, line);) noted.push_back(line);
  return noted;
}

std::vector<SyscallTrace::Event> SyscallTrace::events() const {
  std::vector<Event> events;
  std::ifstream in(file_);
  std::string line;
  while (std::getline(in, line)) {
    if (line.find("fdatasync(") != std::string::npos) {
      events.push_back({true, {}});
    } else if (const auto call = line.find("pwrite64("); call != std::string::npos) {
      events.push_back({false, line.substr(call)});
    }
  }
  return events;
}

bool SyscallTrace::flushed_after_write_of(std::string_view text) const {
  bool written = false;
  for (const Event& event : events()) {
    // The search runs on strace's quoted form, where a newline is a backslash and an n, and which
    // holds at most the first 4096 bytes of a write (-s).
    if (!event.flush && event.bytes.find(text) != std::string::npos) written = true;
    if (event.flush && written) return true;
  }
  return false;
}

bool SyscallTrace::ends_flushed() const {
  const std::vector<Event> noted = events();
  bool written = false;
  bool flushed = false;
  for (const Event& event : noted) {
    // A write then a flush gives true; a further write after that gives false, as does a trace
    // without writes.
    written = written || !event.flush;
    flushed = event.flush;
  }
  return written && flushed;
}

}  // namespace orvelle::test_support
