#include "util/core_dumps.h"

#include <sys/prctl.h>
#include <sys/resource.h>

namespace orvelle::util {

void turn_off_core_dumps() {
  const rlimit none{0, 0};
  setrlimit(RLIMIT_CORE, &none);
  // Also covers a core_pattern that pipes to a handler, which RLIMIT_CORE
  // does not stop.
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

}  // namespace orvelle::util
