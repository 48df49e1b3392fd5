#include "sync/row_events.h"

#include "input/pending_rows.h"
#include "sync/events_file.h"

namespace orvelle::sync {

RowEvents::RowEvents(EventsFile& file, const input::PendingRows& items)
    : file_(file), items_(items) {}

void RowEvents::started(std::size_t row, std::string_view sku) {
  InFlight& kept = rows_[row];
  kept.started = std::chrono::steady_clock::now();
  kept.sku = sku;
  // Read now, with the SKU, while the row is where the loop reads: by its
  // end the loop may have moved far past it.
  kept.image = items_.image(row);
}

void RowEvents::request_done(std::size_t row, bool upload, std::size_t tries,
                             std::uint64_t bytes_sent) {
  InFlight& kept = rows_[row];
  (upload ? kept.upload_tries : kept.lookup_tries) += tries;
  kept.bytes_sent += bytes_sent;
}

void RowEvents::found(std::size_t row, std::string_view product_id) {
  rows_[row].product_id = product_id;
}

void RowEvents::ended(std::size_t row, Outcome outcome, const std::string& detail) {
  const auto found = rows_.find(row);
  InFlight kept;
  if (found != rows_.end()) {
    kept = std::move(found->second);
    rows_.erase(found);
  } else {
    kept.started = std::chrono::steady_clock::now();
    kept.sku = items_.sku(row);
    kept.image = items_.image(row);
  }
  const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - kept.started;
  // The tries of the request that decided the row: its upload, or its lookup
  // when it went no further.
  const std::size_t tries = kept.upload_tries != 0 ? kept.upload_tries : kept.lookup_tries;
  file_.row({items_.number(row), kept.sku, kept.image, outcome, kept.product_id, kept.bytes_sent,
             seconds.count(), tries, detail});
}

}  // namespace orvelle::sync
