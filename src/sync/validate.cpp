#include "console/run_end.h"
#include "console/status.h"
#include "sync/image_processor.h"

namespace orvelle::sync {

void ImageProcessor::validate() {
  vlog("Starting CSV validation");
  console::print_error("Validation is not implemented yet.");
  throw console::RunEnd{1};
}

}  // namespace orvelle::sync
