#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "progress/disk_flusher.h"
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

// Where the log of the input csv lives unless --logfile says: "{csv}.log".
inline std::string default_log_path(std::string_view csv) { return std::string(csv) + ".log"; }

// What the run does with the log it reads.
enum class LogUse {
  // Writes it to the end of the run: a damaged file is moved aside, and a
  // file is made where none was, so that the lock is held from the start.
  write,
  // Reads it only, as a dry run does: a damaged file stays where it is.
  read,
};

struct LogReading {
  LogFound found;
  // The log read when found is parsed, what was complete before the cut
  // when it is cut_short, otherwise a fresh log.
  LogData data;
  // Where a damaged file was moved to.
  std::string kept_as;
  // The log's file, open and locked from this reading on, so that no other
  // run can take the log while this one asks what to do, signs in again or
  // writes it: for LogUse::write the file to write (made empty when absent,
  // fresh when a damaged one was moved aside), for LogUse::read the file
  // read, if any. Held until it is closed or handed to a ProgressLog.
  LogFile file;
};

// Reading stopped because the cancel check asked it to. Not a fault of the
// log, so not a std::exception: whoever gave the check decides what it
// means.
struct LogReadCancelled {};

// Reads the log at path, piece by piece, holding no more than the log it
// lists: a log of any size this command writes is read whole. cancelled,
// when given, is asked before every piece: a log of millions of SKUs takes
// seconds to read, and throws LogReadCancelled when it says yes. A file that
// is neither a log nor a cut-off log (see read_log_text) is kept: renamed to
// path + ".damaged" (or ".damaged.N", see LogFile::move_aside) so that a
// fresh log can take its place, unless use is LogUse::read; any other file
// is left as it is. Throws LogFileError when something exists at path that
// cannot be opened, read or moved aside, such as a directory, a file
// without permission, a device, a symbolic link, or a log that another run
// holds, and when use is LogUse::write and no log can be made at path.
LogReading read_log_file(const std::string& path, LogUse use = LogUse::write,
                         const std::function<bool()>& cancelled = {});

// How long after a flush to disk a record may wait for the next one. Each
// flush costs the disk a few writes and a cache flush; when uploads come
// faster than this, they share one.
inline constexpr std::chrono::milliseconds kDiskFlushInterval{100};

// How a record's flush reaches the disk: flush_descriptor_to_disk on the
// log's descriptor and path, or what a test puts in its place. It runs on
// the flusher's thread.
using DescriptorFlush = std::function<void(int fd, const std::string& path)>;

// The log file open for writing, together with the log it holds. After
// every write the file holds exactly log_text(data()): every write is made
// at once, on the caller's thread, so a killed run loses nothing. The
// whole-log write is flushed to the disk at once, on the caller's thread. A
// record's flush is asked of a DiskFlusher, whose thread runs it while the
// caller goes on: at once unless the last flush was asked for less than
// the flush interval ago, and then by the first record or
// flush_to_disk_if_due() after that, or by close(), whichever comes first;
// a crash of the machine repeats at most the uploads recorded within one
// interval and one flush. A flush that failed on that thread is thrown, as
// LogFileError, by the next call to record(), flush_to_disk_if_due(),
// flush_to_disk() or close(), and what it was to flush is flushed again by
// close() or the destructor.
class ProgressLog {
 public:
  // Writes the log to file (as read_log_file hands it over, open and
  // locked), which stays open until close() or the destructor. Writes
  // nothing yet: the old text stays until save() replaces it. Throws
  // LogFileError when the file cannot be written, std::system_error when
  // the flusher's thread cannot be started.
  ProgressLog(LogFile file, LogData data,
              std::chrono::milliseconds flush_interval = kDiskFlushInterval,
              DescriptorFlush flush = flush_descriptor_to_disk);
  // The same for the file at path, opened for writing and created when
  // needed.
  ProgressLog(const std::string& path, LogData data,
              std::chrono::milliseconds flush_interval = kDiskFlushInterval,
              DescriptorFlush flush = flush_descriptor_to_disk);
  // Waits for the flush under way, if any, flushes to disk what is not
  // flushed yet, and closes the file. A failure cannot be reported from
  // here; call close() to learn of it.
  ~ProgressLog();
  ProgressLog(const ProgressLog&) = delete;
  ProgressLog& operator=(const ProgressLog&) = delete;

  const LogData& data() const { return data_; }
  const std::string& path() const { return file_.path(); }
  // Whether the log keeps a record at all: the null device keeps none.
  bool keeps_record() const { return file_.is_regular(); }

  // Writes the whole log from the start of the file, in pieces, cuts off
  // whatever followed it and flushes it to disk, all before it returns.
  // Throws LogFileError.
  void save();
  // Appends sku to "posted_skus" unless it is listed already, and writes
  // only what that changes: the new element and the text after it, at their
  // offset, so a rewrite costs the same however long the log is; then asks
  // for its flush when it is due (see flush_to_disk_if_due). Throws
  // LogFileError, after putting the file back as it was where it can; the
  // next call then writes the whole log again.
  void record(std::string_view sku);
  // Makes room in memory for this many records of SKUs of this many bytes
  // in all, before the run records them: the log then never copies its
  // SKUs into a larger buffer, which would hold both for a moment.
  void make_room(std::size_t records, std::size_t sku_bytes) {
    data_.make_room(records, sku_bytes);
  }
  // Hands everything written to the disk (fdatasync) and returns once it
  // is there. Throws LogFileError.
  void flush_to_disk();
  // Asks for a flush to disk when a write waits for one and the interval
  // has passed since the last was asked for, and returns without waiting
  // for it: called between rows, so a record does not wait through a run
  // of rows that record nothing. Throws LogFileError for a flush that
  // failed since the last call.
  void flush_to_disk_if_due();
  // Whether no write waits for its flush to be asked for: every write is on
  // the disk or in a flush under way, which close() waits for.
  bool flushed_to_disk() const { return flushed_; }
  // Waits for the flush under way, if any, flushes to disk what is not
  // flushed yet and closes the file. Throws LogFileError.
  void close();

 private:
  using Clock = std::chrono::steady_clock;

  void put_back_tail() noexcept;
  void write_record();
  // Calls the flusher; when it throws the failure of a flush, what that
  // flush was to hand to the disk is flushed again by the next.
  void on_flusher(void (DiskFlusher::*call)());

  LogFile file_;
  LogData data_;
  std::chrono::milliseconds flush_interval_;
  Clock::time_point last_flush_{};
  bool flushed_ = true;
  // What follows the last element of "posted_skus" in the file, and where.
  std::string after_posted_;
  std::uint64_t after_posted_offset_ = 0;
  bool saved_ = false;
  // Last, so that it ends, with its flush, before the file closes.
  DiskFlusher flusher_;
};

}  // namespace orvelle::progress
