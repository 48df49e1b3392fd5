#include "sync/report_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "input/csv_writer.h"
#include "util/write_all.h"

namespace orvelle::sync {
namespace {

constexpr std::array<std::string_view, 4> REPORT_FIELDS = {"sku", "image", "outcome", "detail"};
// Lines are gathered up to this size before each write.
constexpr std::size_t WRITE_CHUNK = 1024 * 1024;

}  // namespace

ReportFile::ReportFile(std::string path) : path_(std::move(path)) {
  struct stat info {};
  // Renaming over a folder fails, and over a device or a pipe would put a
  // file where the user meant a stream: both are refused now rather than
  // after the uploads.
  if (::stat(path_.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) fail("It is not a regular file");
  // Beside the report, so that the rename stays on one file system. The
  // name is new each time (O_EXCL), and the mode follows the umask as a
  // file created at path would.
  for (int attempt = 0; fd_ < 0; ++attempt) {
    temporary_path_ =
        path_ + "." + std::to_string(::getpid()) + "-" + std::to_string(attempt) + ".tmp";
    fd_ = ::open(temporary_path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ < 0 && (errno != EEXIST || attempt == 100)) {
      temporary_path_.clear();
      fail(std::strerror(errno));
    }
  }
}

ReportFile::~ReportFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!temporary_path_.empty()) ::unlink(temporary_path_.c_str());
}

void ReportFile::fail(const std::string& reason) const {
  throw ReportError("Could not write the report " + path_ + ": " + reason);
}

std::size_t ReportFile::write(const input::PendingRows& rows, const RowOutcomes& outcomes,
                              const LeftOutRows& left_out) {
  if (fd_ < 0) fail("It was written already");
  std::string text = input::csv_header_line(REPORT_FIELDS);
  std::size_t written = 0;
  const auto add = [&](std::string_view sku, std::string_view image, Outcome outcome,
                       const std::string& detail) {
    const std::array<std::string_view, 4> values = {sku, image, outcome_name(outcome), detail};
    input::append_csv_record(text, values);
    ++written;
    if (text.size() >= WRITE_CHUNK) {
      if (!util::write_all(fd_, text)) fail(std::strerror(errno));
      text.clear();
    }
  };
  // The rows left out go among the pending rows, each in its place in the
  // file.
  std::size_t next_left_out = 0;
  const auto add_left_out_before = [&](std::size_t pending_row) {
    for (; next_left_out < left_out.kept() && left_out.place(next_left_out) <= pending_row;
         ++next_left_out) {
      add(left_out.sku(next_left_out), left_out.image(next_left_out), Outcome::invalid,
          left_out.detail(next_left_out));
    }
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    add_left_out_before(i);
    const Outcome outcome = outcomes.outcome(i);
    if (outcome == Outcome::uploaded || outcome == Outcome::would_upload) continue;
    add(rows.sku(i), rows.image(i), outcome, outcomes.detail(i));
  }
  add_left_out_before(rows.size());
  if (!util::write_all(fd_, text)) fail(std::strerror(errno));
  // On the disk before the rename, so that a crash leaves the old report
  // or the whole new one.
  if (::fdatasync(fd_) != 0 && errno != EINVAL) fail(std::strerror(errno));
  if (::close(fd_) != 0) {
    fd_ = -1;
    fail(std::strerror(errno));
  }
  fd_ = -1;
  if (::rename(temporary_path_.c_str(), path_.c_str()) != 0) fail(std::strerror(errno));
  temporary_path_.clear();
  return written;
}

}  // namespace orvelle::sync
