#pragma once

#include <cstddef>

namespace orvelle::input {
class PendingRows;
}
namespace orvelle::service {
class KvServer;
}

namespace orvelle::sync {

class ImageProcessor;
class RowSteps;

// Up to `jobs` pending rows in flight at once, in this one thread: each
// does its lookup, then its upload, as a row does one after the other, with
// the same steps; rows start in file order and are recorded as the service
// acknowledges them; without a log (a dry run) they are looked up only.
// Fewer rows go while the service asks to slow down.
// Ends the run as the rows one after the other would (interrupt, service
// gone, log not written); requests still in flight are cancelled then and
// not recorded.
void upload_side_by_side(const ImageProcessor& processor, service::KvServer& server,
                         RowSteps& steps, const input::PendingRows& items, std::size_t jobs);

}  // namespace orvelle::sync
