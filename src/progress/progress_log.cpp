#include "progress/progress_log.h"

#include <utility>

#include "progress/log_parser.h"
#include "progress/log_writer.h"

namespace orvelle::progress {

LogReading read_log_file(const std::string& path, DamagedLog damaged) {
  LogFile file = LogFile::open_existing(path);
  if (!file.is_open()) return {LogFound::absent, LogData{}, {}};
  // One byte past the limit tells a file at the limit from a longer one.
  const std::string text = file.read_up_to(kMaxLogSize + 1);
  if (text.size() <= kMaxLogSize) {
    if (auto parsed = parse_log_text(text)) return {LogFound::parsed, std::move(*parsed), {}};
    if (auto cut = recover_cut_log_text(text)) return {LogFound::cut_short, std::move(*cut), {}};
  }
  if (!file.is_regular()) return {LogFound::unreadable, LogData{}, {}};
  if (damaged == DamagedLog::leave) return {LogFound::damaged, LogData{}, {}};
  // Still under the lock, so that no other run takes the file meanwhile.
  return {LogFound::damaged, LogData{}, file.move_aside(".damaged")};
}

ProgressLog::ProgressLog(const std::string& path, LogData data,
                         std::chrono::milliseconds flush_interval)
    : file_(LogFile::open_for_writing(path)),
      data_(std::move(data)),
      flush_interval_(flush_interval) {}

ProgressLog::~ProgressLog() {
  if (flushed_ || !file_.is_open()) return;
  try {
    file_.flush_to_disk();
  } catch (const LogFileError&) {
    // What was written is in the file all the same; only a crash of the
    // machine could still take it.
  }
}

void ProgressLog::save() {
  saved_ = false;
  const std::string text = log_text(data_);
  after_posted_ = log_text_after_posted(data_);
  flushed_ = false;
  file_.replace(text);
  flushed_ = true;
  last_flush_ = Clock::now();
  after_posted_offset_ = text.size() - after_posted_.size();
  saved_ = true;
}

void ProgressLog::put_back_tail() noexcept {
  // A write that failed part way (a full disk, a size limit) has cut into
  // the tail of the log. The old tail fits where it was, in room the file
  // had already, so putting it back leaves the log of the last record
  // instead of one that no run can read.
  try {
    file_.write_at(after_posted_offset_, after_posted_);
    file_.cut_at(after_posted_offset_ + after_posted_.size());
    file_.flush_to_disk();
    flushed_ = true;
  } catch (const LogFileError&) {
    // Nothing more can be done for the file; the run ends on the first error.
  }
}

void ProgressLog::flush_to_disk() {
  file_.flush_to_disk();
  flushed_ = true;
  last_flush_ = Clock::now();
}

void ProgressLog::close() {
  if (!flushed_) flush_to_disk();
  file_.close();
}

void ProgressLog::record(std::string_view sku) {
  if (!data_.add_posted(sku)) return;
  if (!saved_) {
    save();
    return;
  }
  std::string change;
  append_posted_element(change, data_.posted(), data_.posted_count() - 1);
  const std::uint64_t element_size = change.size();
  change.append(after_posted_);
  saved_ = false;
  flushed_ = false;
  try {
    file_.write_at(after_posted_offset_, change);
  } catch (const LogFileError&) {
    put_back_tail();
    throw;
  }
  after_posted_offset_ += element_size;
  saved_ = true;
  flush_to_disk_if_due();
}

void ProgressLog::flush_to_disk_if_due() {
  if (!flushed_ && Clock::now() - last_flush_ >= flush_interval_) flush_to_disk();
}

}  // namespace orvelle::progress
