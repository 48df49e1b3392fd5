#pragma once

namespace orvelle::util {

// Keeps the process's memory, which holds the password and the token, out
// of core files: no core file is written (RLIMIT_CORE 0, soft and hard), and
// the process is not dumpable, so that neither a crash handler nor another
// process of the same user may read it. Best effort: whatever the system
// refuses stays as it was.
void turn_off_core_dumps();

}  // namespace orvelle::util
