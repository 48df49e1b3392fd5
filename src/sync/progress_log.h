#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "sync/log_data.h"
#include "sync/log_file.h"

// Reading the progress log at the start of a run, and keeping it on disk
// while the run goes on.
namespace orvelle::sync {

enum class LogFound {
  absent,      // nothing exists at the path
  unreadable,  // see parse_log_text
  parsed,
};

struct LogReading {
  LogFound found;
  // The log read when found is parsed, otherwise a fresh log.
  LogData data;
};

// Reads the log at path, leaving the file as it is. Throws LogFileError when
// something exists at path that cannot be opened or read, such as a
// directory or a file without permission.
LogReading read_log_file(const std::string& path);

// The log file open for writing, together with the log it holds. After
// every write the file holds exactly log_text(data()), synced to the disk.
class ProgressLog {
 public:
  // Opens the file for writing, creating it when needed; it stays open
  // until the ProgressLog is destroyed. Writes nothing yet: the old text
  // stays until save() replaces it. Throws LogFileError.
  ProgressLog(const std::string& path, LogData data);

  const LogData& data() const { return data_; }
  const std::string& path() const { return file_.path(); }

  // Writes the whole log from the start of the file and cuts off whatever
  // followed it. Throws LogFileError.
  void save();
  // Appends sku to "posted_skus" unless it is listed already, and writes
  // only what that changes: the new element and the text after it, at their
  // offset, so a rewrite costs the same however long the log is. Throws
  // LogFileError; the next call then writes the whole log again.
  void record(std::string_view sku);

 private:
  LogFile file_;
  LogData data_;
  // What follows the last element of "posted_skus" in the file, and where.
  std::string after_posted_;
  std::uint64_t after_posted_offset_ = 0;
  bool saved_ = false;
};

}  // namespace orvelle::sync
