/*
 * Appends each row's two values to one buffer and records where each ends.
 */
#include "input/pending_rows.h"

namespace orvelle::input {

void PendingRows::add(std::string_view sku, std::string_view image) {
  bytes_.append(sku);
  ends_.push_back(bytes_.size());
  bytes_.append(image);
  ends_.push_back(bytes_.size());
}

}  // namespace orvelle::input
