#include "sync/resume_hint.h"

#include "progress/progress_log.h"
#include "util/display_text.h"

namespace orvelle::sync {
namespace {

constexpr const char* RESUME = "; run again and answer \"r\" to resume.";

// Nothing of the run is kept anywhere: telling the user to resume from it
// would only have the next run upload everything again unawares.
std::string no_record(const progress::ProgressLog& log) {
  return "This run kept no record of its uploads: its logfile " +
         util::escape_for_display(log.path()) + " is the null device.";
}

}  // namespace

std::string hint_after_interrupt(const progress::ProgressLog& log) {
  if (!log.keeps_record()) return no_record(log);
  const std::size_t count = log.data().posted_count();
  return std::to_string(count) + (count == 1 ? " upload is" : " uploads are") + " recorded in " +
         util::escape_for_display(log.path()) + RESUME;
}

std::string hint_after_stop(const progress::ProgressLog& log) {
  if (!log.keeps_record()) return no_record(log);
  return "Every upload so far is recorded in " + log.path() + RESUME;
}

}  // namespace orvelle::sync
