#include "console/run_end.h"

#include "console/status.h"

namespace orvelle::console {

void end_run(int status, std::string_view msg) {
  print_error(msg);
  throw RunEnd{status, std::string(msg)};
}

}  // namespace orvelle::console
