#pragma once

#include <string>
#include <string_view>

#include "console/exit_status.h"

// How a run ends early. The code that finds the fault reports it and throws
// one of these; the command-line layer catches it and turns it into the exit
// status, so that destructors close the progress log and the connection on
// the way out.
namespace orvelle::console {

struct RunEnd {
  int status;  // one of exit_status
  // What ended it, as reported, when it was reported with end_run.
  std::string message{};
};

// The user interrupted the run (Ctrl-C, SIGTERM) or closed standard input at
// a question. Ends with "Aborted!" on standard error and exit_status::fault.
struct Aborted {};

// Reports msg through print_error, then throws RunEnd{status}.
[[noreturn]] void end_run(int status, std::string_view msg);

}  // namespace orvelle::console
