#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "progress/log_data.h"
#include "progress/log_file.h"

// Reading the progress log at the start of a run, and keeping it on disk
// while the run goes on. "Log" in this code always means this record of
// uploaded SKUs, which a run resumes from; diagnostics are the trace.
namespace orvelle::progress {

enum class LogFound {
  absent,      // nothing exists at the path
  unreadable,  // the null device, which reads as no log
  damaged,     // a file that is not a log (see parse_log_text), moved aside
  cut_short,   // a log cut off part way (see recover_cut_log_text)
  parsed,
};

struct LogReading {
  LogFound found;
  // The log read when found is parsed, what was complete before the cut
  // when it is cut_short, otherwise a fresh log.
  LogData data;
  // Where a damaged file was moved to.
  std::string kept_as;
};

// A log holds a few bytes per SKU: this is ample for ten million of them. A
// longer file is no log of this system's, and is not read further.
inline constexpr std::size_t kMaxLogSize = std::size_t{64} << 20;

// What becomes of a damaged file that read_log_file finds.
enum class DamagedLog {
  move_aside,  // a run that writes a fresh log in its place
  leave,       // a run that writes no log: kept_as stays empty
};

// Reads the log at path. A file that is neither a log nor a cut-off log, or
// is longer than kMaxLogSize, is kept: renamed to path + ".damaged" (or
// ".damaged.N", see LogFile::move_aside) so that a fresh log can take its
// place, unless damaged says to leave it; any other file is left as it is.
// Throws LogFileError when something exists at path that cannot be opened,
// read or moved aside, such as a directory, a file without permission, a
// device, a symbolic link, or a log that another run holds.
LogReading read_log_file(const std::string& path, DamagedLog damaged = DamagedLog::move_aside);

// How long after a flush to disk a record may wait for the next one. Each
// flush costs the disk a few writes and a cache flush; when uploads come
// faster than this, they share one.
inline constexpr std::chrono::milliseconds kDiskFlushInterval{100};

// The log file open for writing, together with the log it holds. After
// every write the file holds exactly log_text(data()). The whole-log write
// is flushed to the disk at once; a record is flushed at once unless the
// last flush is younger than the flush interval, and then by the first
// record or flush_to_disk_if_due() after that, or by close(), whichever
// comes first. A killed run loses nothing either way; a crash of the
// machine repeats at most the uploads recorded within one interval.
class ProgressLog {
 public:
  // Opens the file for writing, creating it when needed; it stays open
  // until close() or the destructor. Writes nothing yet: the old text
  // stays until save() replaces it. Throws LogFileError.
  ProgressLog(const std::string& path, LogData data,
              std::chrono::milliseconds flush_interval = kDiskFlushInterval);
  // Flushes to disk what is not flushed yet, if anything, and closes the
  // file. A failure cannot be reported from here; call close() to learn of
  // it.
  ~ProgressLog();
  ProgressLog(const ProgressLog&) = delete;
  ProgressLog& operator=(const ProgressLog&) = delete;

  const LogData& data() const { return data_; }
  const std::string& path() const { return file_.path(); }

  // Writes the whole log from the start of the file and cuts off whatever
  // followed it. Throws LogFileError.
  void save();
  // Appends sku to "posted_skus" unless it is listed already, and writes
  // only what that changes: the new element and the text after it, at their
  // offset, so a rewrite costs the same however long the log is. Throws
  // LogFileError, after putting the file back as it was where it can; the
  // next call then writes the whole log again.
  void record(std::string_view sku);
  // Hands everything written to the disk (fdatasync). Throws LogFileError.
  void flush_to_disk();
  // Flushes to disk when a write waits for it and the interval has passed
  // since the last flush: called between rows, so a record does not wait
  // through a run of rows that record nothing. Throws LogFileError.
  void flush_to_disk_if_due();
  // Whether every write has been flushed to disk.
  bool flushed_to_disk() const { return flushed_; }
  // Flushes to disk what is not flushed yet and closes the file. Throws
  // LogFileError.
  void close();

 private:
  using Clock = std::chrono::steady_clock;

  void put_back_tail() noexcept;

  LogFile file_;
  LogData data_;
  std::chrono::milliseconds flush_interval_;
  Clock::time_point last_flush_{};
  bool flushed_ = true;
  // What follows the last element of "posted_skus" in the file, and where.
  std::string after_posted_;
  std::uint64_t after_posted_offset_ = 0;
  bool saved_ = false;
};

}  // namespace orvelle::progress
