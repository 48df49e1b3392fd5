#include "sync/report_file.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "input/csv_writer.h"
#include "util/display_text.h"
#include "util/write_all.h"

namespace orvelle::sync {
namespace {

constexpr std::array<std::string_view, 4> REPORT_FIELDS = {"sku", "image", "outcome", "detail"};
// Lines are gathered up to this size before each write.
constexpr std::size_t WRITE_CHUNK = 1024 * 1024;

}  // namespace

ReportFile::ReportFile(std::string path, util::OutputFileRule rule)
    : path_(std::move(path)), rule_(std::move(rule)) {
  if (std::optional<std::string> reason = rule_.refusal(path_)) fail(*reason);
  try {
    file_.emplace(path_);
  } catch (const util::StagedFileError& error) {
    fail(error.what());
  }
}

void ReportFile::fail(const std::string& reason) const {
  throw ReportError("Could not write the report " + path_ + ": " + reason);
}

std::size_t ReportFile::write(const input::PendingRows& rows, const RowOutcomes& outcomes) {
  if (!file_) fail("It was written already");
  const int fd = file_->fd();
  std::string text = input::csv_header_line(REPORT_FIELDS);
  std::size_t written = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Outcome outcome = outcomes.outcome(i);
    if (outcome == Outcome::uploaded || outcome == Outcome::would_upload) continue;
    // The service's words may hold terminal controls, which `cat` would
    // obey; the values of the row must read back as they are.
    const std::string detail = util::escape_for_display(outcomes.detail(i));
    const std::array<std::string_view, 4> values = {rows.sku(i), rows.image(i),
                                                    outcome_name(outcome), detail};
    input::append_csv_record(text, values);
    ++written;
    if (text.size() >= WRITE_CHUNK) {
      if (!util::write_all(fd, text)) fail(std::strerror(errno));
      text.clear();
    }
  }
  if (!util::write_all(fd, text)) fail(std::strerror(errno));
  try {
    file_->put_in_place([this] { return rule_.refusal(path_); });
  } catch (const util::StagedFileError& error) {
    fail(error.what());
  }
  file_.reset();
  return written;
}

}  // namespace orvelle::sync
