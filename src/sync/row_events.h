#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "sync/row_outcomes.h"

namespace orvelle::input {
class PendingRows;
}

// What the events file tells of each pending row beyond its outcome, kept
// while the row is in flight: when it started, its tries and the bytes they
// sent, the product it found. Only rows in flight are kept, so a run of any
// size costs no more than its --jobs.
namespace orvelle::sync {

class EventsFile;

class RowEvents {
 public:
  // Both must outlive this.
  RowEvents(EventsFile& file, const input::PendingRows& items);

  // Pending row `row` (its index) starts: its lookup is about to go.
  void started(std::size_t row, std::string_view sku);
  // One of its requests is done (its upload, or its lookup), after tries
  // tries that sent bytes_sent.
  void request_done(std::size_t row, bool upload, std::size_t tries, std::uint64_t bytes_sent);
  void found(std::size_t row, std::string_view product_id);
  // The row ended as outcome: its event is written, and it is forgotten.
  // Throws EventsError.
  void ended(std::size_t row, Outcome outcome, const std::string& detail);

 private:
  struct InFlight {
    std::chrono::steady_clock::time_point started;
    std::string sku;
    std::string image;
    std::string product_id;
    // A request sent again after its session ended counts as a try too.
    std::size_t lookup_tries = 0;
    std::size_t upload_tries = 0;
    std::uint64_t bytes_sent = 0;
  };

  EventsFile& file_;
  const input::PendingRows& items_;
  std::unordered_map<std::size_t, InFlight> rows_;
};

}  // namespace orvelle::sync
