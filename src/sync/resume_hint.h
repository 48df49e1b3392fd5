#pragma once

#include <string>

namespace orvelle::progress {
class ProgressLog;
}

// What a run that stops early says of its log: what it holds and how to go
// on from there, or, when the log is the null device, that the run kept no
// record to go on from.
namespace orvelle::sync {

// After an interrupt: "N uploads are recorded in LOG; run again and answer
// "r" to resume."
std::string hint_after_interrupt(const progress::ProgressLog& log);
// After the service was lost: "Every upload so far is recorded in LOG; run
// again and answer "r" to resume."
std::string hint_after_stop(const progress::ProgressLog& log);

}  // namespace orvelle::sync
