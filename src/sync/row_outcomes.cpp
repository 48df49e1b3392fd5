/*
 * Keeps one outcome per row together with a running count per outcome, so that totals are read
 * without walking the rows. Every row starts as not_reached, and finish moves it to another
 * outcome, stores or drops its detail text and then tells the listener. A row still not_reached
 * takes its detail from the reason the run stopped.
 */
#include "sync/row_outcomes.h"

#include "service/answer_message.h"

namespace orvelle::sync {
namespace {

// Holds only while invalid is the last enumerator: an outcome added after it would index past the
// end of counts_.
constexpr std::size_t OUTCOME_COUNT = static_cast<std::size_t>(Outcome::invalid) + 1;

}  // namespace

std::string_view outcome_name(Outcome outcome) {
  switch (outcome) {
    case Outcome::not_reached:
      return "not_reached";
    case Outcome::uploaded:
      return "uploaded";
    case Outcome::would_upload:
      return "would_upload";
    case Outcome::not_found:
      return "not_found";
    case Outcome::no_permission:
      return "no_permission";
    case Outcome::lookup_failed:
      return "lookup_failed";
    case Outcome::upload_failed:
      return "upload_failed";
    case Outcome::invalid:
      return "invalid";
  }
  return "unknown";
}

std::string lookup_detail(long status, std::string_view body) {
  std::string detail = "HTTP " + std::to_string(status);
  const std::string message = service::answer_message(body);
  if (!message.empty()) return detail + ": " + message;
  // A 200 that gives no product id is an answer the run cannot use.
  if (status == 200) detail += ": the answer holds no usable product id";
  return detail;
}

RowOutcomes::RowOutcomes(std::size_t rows)
    : outcomes_(rows, Outcome::not_reached), counts_(OUTCOME_COUNT, 0) {
  counts_[static_cast<std::size_t>(Outcome::not_reached)] = rows;
}

// Moves the row from its old count to the new one, so the counts always add up to the number of
// rows: with three rows, the first upload turns not_reached 3 into 2 and uploaded 0 into 1. The
// row must be below size(), as nothing checks it.
void RowOutcomes::finish(std::size_t row, Outcome outcome, std::string detail) {
  --counts_[static_cast<std::size_t>(outcomes_[row])];
  ++counts_[static_cast<std::size_t>(outcome)];
  outcomes_[row] = outcome;
  if (outcome == Outcome::uploaded || outcome == Outcome::would_upload) {
    details_.erase(row);
    if (listener_) listener_(row, outcome, {});
  } else {
    const std::string& kept = details_[row] = std::move(detail);
    if (listener_) listener_(row, outcome, kept);
  }
}

// A stored detail wins, even an empty one; the stop reason serves only rows that never finished.
std::string RowOutcomes::detail(std::size_t row) const {
  const auto found = details_.find(row);
  if (found != details_.end()) return found->second;
  if (outcomes_[row] != Outcome::not_reached) return {};
  return stop_reason_.empty() ? "the run stopped first" : stop_reason_;
}

bool RowOutcomes::any_failed() const {
  return count(Outcome::upload_failed) + count(Outcome::no_permission) +
             count(Outcome::lookup_failed) !=
         0;
}

}  // namespace orvelle::sync
