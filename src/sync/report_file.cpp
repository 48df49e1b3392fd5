/*
 * Builds the CSV report in a staged file and puts it at its path only after the last line is
 * written. The constructor checks the output rule and creates the staged file; write() then merges
 * the left-out rows with the pending rows that were not uploaded, and succeeds once per object.
 * Refusals, staged-file errors and failed writes leave as ReportError through fail().
 */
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

std::size_t ReportFile::write(const input::PendingRows& rows, const RowOutcomes& outcomes,
                              const LeftOutRows& left_out) {
  if (!file_) fail("It was written already");
  const int fd = file_->fd();
  std::string text = input::csv_header_line(REPORT_FIELDS);
  std::size_t written = 0;
  const auto add = [&](std::string_view sku, std::string_view image, Outcome outcome,
                       std::string_view detail) {
    // The service's words may hold terminal controls, which `cat` would
    // obey; the values of the row must read back as they are.
    const std::string shown_detail = util::escape_for_display(detail);
    // The order must match REPORT_FIELDS. These are views, so shown_detail has to live until the
    // record is appended.
    const std::array<std::string_view, 4> values = {sku, image, outcome_name(outcome),
                                                    shown_detail};
    input::append_csv_record(text, values);
    ++written;
    if (text.size() >= WRITE_CHUNK) {
      if (!util::write_all(fd, text)) fail(std::strerror(errno));
      text.clear();
    }
  };
  // The rows left out go among the pending rows, each in its place in the
  // file.
  std::size_t next_left_out = 0;
  const auto add_left_out_before = [&](std::size_t pending_row) {
    // A place is compared with a pending index: place 1 goes out just before pending row 1. The
    // cursor carries over between calls, so each left-out row is written once, provided places
    // never decrease.
    for (; next_left_out < left_out.kept() && left_out.place(next_left_out) <= pending_row;
         ++next_left_out) {
      add(left_out.sku(next_left_out), left_out.image(next_left_out), Outcome::invalid,
          left_out.detail(next_left_out));
    }
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    add_left_out_before(i);
    const Outcome outcome = outcomes.outcome(i);
    // Skipped only after the left-out rows before it are written, so an uploaded neighbour does
    // not hide them.
    if (outcome == Outcome::uploaded || outcome == Outcome::would_upload) continue;
    add(rows.sku(i), rows.image(i), outcome, outcomes.detail(i));
  }
  // Left-out rows behind the last pending row are still waiting here.
  add_left_out_before(rows.size());
  if (!util::write_all(fd, text)) fail(std::strerror(errno));
  try {
    file_->put_in_place([this] { return rule_.refusal(path_); });
  } catch (const util::StagedFileError& error) {
    fail(error.what());
  }
  // An empty file_ is what makes a second write() fail.
  file_.reset();
  return written;
}

}  // namespace orvelle::sync
