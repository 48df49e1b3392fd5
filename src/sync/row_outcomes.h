#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

// What became of each pending row of a run: the one place where the loop
// tells how a row ended, and what the summary, the exit status and the
// report are made from.
namespace orvelle::sync {

enum class Outcome : std::uint8_t {
  not_reached,    // never finished: the run stopped first
  uploaded,       // stored on the service and recorded in the log
  would_upload,   // a dry run found the product
  not_found,      // the service has no product with the SKU
  no_permission,  // the lookup was answered 403
  lookup_failed,  // any other lookup answer that gives no product id
  upload_failed,  // the upload was refused or the image could not be read
  invalid,        // left out, never pending: validation found the row faulty
};

// The outcome's name in the report: "not_found", "upload_failed", ...
std::string_view outcome_name(Outcome outcome);

// The detail of a lookup that gave no product id: the HTTP status and the
// service's message, where it gave one ("HTTP 404: Not found.").
std::string lookup_detail(long status, std::string_view body);

// The outcomes of a run's pending rows, by their index among them. The loop
// calls finish once for each row it is done with, in any order; a row never
// finished is not_reached. Not safe for calls from several threads at once.
class RowOutcomes {
 public:
  explicit RowOutcomes(std::size_t rows = 0);

  // Row `row` ended as outcome; detail says why in words, for the rows that
  // were not uploaded.
  void finish(std::size_t row, Outcome outcome, std::string detail = {});
  // Why the rows not finished were not reached (the run was interrupted,
  // the service was lost). Without it they read "the run stopped first".
  void stopped(std::string reason) { stop_reason_ = std::move(reason); }
  // Told of each row as finish ends it, after its outcome is set, with its
  // detail (the events file). What it throws, finish throws.
  void on_finish(std::function<void(std::size_t, Outcome, const std::string&)> listener) {
    listener_ = std::move(listener);
  }

  std::size_t size() const { return outcomes_.size(); }
  Outcome outcome(std::size_t row) const { return outcomes_[row]; }
  // Why the row was not uploaded; empty for uploaded rows.
  std::string detail(std::size_t row) const;
  std::size_t count(Outcome outcome) const { return counts_[static_cast<std::size_t>(outcome)]; }

  // The rows that a run cannot count as done: a failed upload, a lookup
  // answered 403, or one that went wrong. Rows not found are the
  // service's answer, not a failure.
  bool any_failed() const;

 private:
  std::vector<Outcome> outcomes_;
  std::vector<std::size_t> counts_;
  // Only rows that were not uploaded have a detail.
  std::map<std::size_t, std::string> details_;
  std::string stop_reason_;
  std::function<void(std::size_t, Outcome, const std::string&)> listener_;
};

}  // namespace orvelle::sync
