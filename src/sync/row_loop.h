#pragma once

#include <chrono>
#include <cstddef>
#include <optional>

namespace orvelle::input {
class PendingRows;
}
namespace orvelle::service {
class KvServer;
}

namespace orvelle::sync {

class ImageProcessor;
class RowSteps;

// The pending rows, up to `jobs` of them in flight at once, all in this
// one thread: each does its lookup, then its upload, and is recorded as the
// service acknowledges it; rows start in file order. With jobs 1 the rows
// go one after the other. Without a log (a dry run) they are looked up
// only. Fewer rows go while the service asks to slow down. Each step of a
// row, its end told to the outcomes too, is RowSteps'.
// Once stop_at, the run's time limit, has passed no row starts,
// and those in flight end. Returns whether rows were left not started for
// it. Ends the run as RowSteps says (interrupt, service gone, log not
// written); requests still in flight are cancelled then and not recorded.
bool sync_rows(const ImageProcessor& processor, service::KvServer& server, RowSteps& steps,
               const input::PendingRows& items, std::size_t jobs,
               std::optional<std::chrono::steady_clock::time_point> stop_at = std::nullopt);

}  // namespace orvelle::sync
