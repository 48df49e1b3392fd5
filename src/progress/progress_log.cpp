#include "progress/progress_log.h"

#include <utility>
#include <vector>

#include "progress/log_parser.h"
#include "progress/log_writer.h"

namespace orvelle::progress {

namespace {

// What one read of the log's file takes; the text is never whole in
// memory, only the log it lists.
constexpr std::size_t kReadPiece = std::size_t{1} << 20;

}  // namespace

LogReading read_log_file(const std::string& path, LogUse use,
                         const std::function<bool()>& cancelled) {
  const bool writing = use == LogUse::write;
  LogFile file = LogFile::open_existing(path, writing);
  if (!file.is_open()) {
    if (writing) file = LogFile::open_for_writing(path);
    return {LogFound::absent, LogData{}, {}, std::move(file)};
  }
  std::vector<char> buffer(kReadPiece);
  LogTextReading text = read_log_text(
      [&] {
        if (cancelled && cancelled()) throw LogReadCancelled{};
        return file.read_into(buffer);
      },
      file.opened_size());
  switch (text.kind) {
    case LogTextReading::Kind::log:
      return {LogFound::parsed, std::move(*text.data), {}, std::move(file)};
    case LogTextReading::Kind::cut_short:
      return {LogFound::cut_short, std::move(*text.data), {}, std::move(file)};
    case LogTextReading::Kind::not_a_log:
      break;
  }
  if (!file.is_regular()) return {LogFound::unreadable, LogData{}, {}, std::move(file)};
  if (!writing) return {LogFound::damaged, LogData{}, {}, std::move(file)};
  // Still under the lock, so that no other run takes the file meanwhile;
  // the fresh log is made at once, so that it is held from the start too.
  std::string kept_as = file.move_aside(".damaged");
  return {LogFound::damaged, LogData{}, std::move(kept_as), LogFile::open_for_writing(path)};
}

ProgressLog::ProgressLog(LogFile file, LogData data, std::chrono::milliseconds flush_interval,
                         DescriptorFlush flush)
    : file_(std::move(file)),
      data_(std::move(data)),
      flush_interval_(flush_interval),
      // Copies of the descriptor and the path: the flusher's thread must
      // not read the LogFile that this thread writes and closes. close()
      // and the destructor wait for it before the descriptor goes.
      flusher_([flush = std::move(flush), fd = file_.descriptor(), path = file_.path()] {
        flush(fd, path);
      }) {
  if (!file_.writable()) throw LogFileError("write", file_.path(), file_.write_refusal());
}

ProgressLog::ProgressLog(const std::string& path, LogData data,
                         std::chrono::milliseconds flush_interval, DescriptorFlush flush)
    : ProgressLog(LogFile::open_for_writing(path), std::move(data), flush_interval,
                  std::move(flush)) {}

ProgressLog::~ProgressLog() {
  if (!file_.is_open()) return;
  // What was written is in the file all the same whatever fails here; only
  // a crash of the machine could still take it.
  try {
    on_flusher(&DiskFlusher::wait);
  } catch (const LogFileError&) {
  }
  if (flushed_) return;
  try {
    flush_to_disk();
  } catch (const LogFileError&) {
  }
}

void ProgressLog::save() {
  saved_ = false;
  const std::uint64_t size = log_text_size(data_);
  after_posted_ = log_text_after_posted(data_);
  flushed_ = false;
  file_.replace(size, [this](const TextSink& sink) { write_log_text(data_, sink); });
  flushed_ = true;
  last_flush_ = Clock::now();
  after_posted_offset_ = size - after_posted_.size();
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

void ProgressLog::on_flusher(void (DiskFlusher::*call)()) {
  try {
    (flusher_.*call)();
  } catch (const LogFileError&) {
    flushed_ = false;
    throw;
  }
}

void ProgressLog::flush_to_disk() {
  // The flusher's thread runs every flush of a record, this one too, so
  // that the flushes are one sequence, each covering what the one before
  // it did.
  flushed_ = true;
  on_flusher(&DiskFlusher::request);
  on_flusher(&DiskFlusher::wait);
  last_flush_ = Clock::now();
}

void ProgressLog::close() {
  on_flusher(&DiskFlusher::wait);
  if (!flushed_) flush_to_disk();
  file_.close();
}

void ProgressLog::record(std::string_view sku) {
  if (data_.add_posted(sku)) write_record();
  flush_to_disk_if_due();
}

void ProgressLog::write_record() {
  if (!saved_) {
    save();
    return;
  }
  std::string change;
  append_posted_element(change, data_.posted().last(), data_.posted_count() == 1);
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
}

void ProgressLog::flush_to_disk_if_due() {
  on_flusher(&DiskFlusher::throw_failure);
  if (flushed_) return;
  const auto now = Clock::now();
  if (now - last_flush_ < flush_interval_) return;
  flusher_.request();
  flushed_ = true;
  last_flush_ = now;
}

}  // namespace orvelle::progress
