#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "util/output_file_rule.h"

// What the command line asks of a run beyond the synchroniser's eight values.
namespace orvelle::sync {

class EventsFile;

struct RunChoices {
  // Where the report of the rows not uploaded goes; none: no report.
  std::optional<std::string> report;
  // Where the run may write files of its own besides the log: the report
  // (not over the events file).
  util::OutputFileRule written_files;
  // Looks every pending row up, but uploads nothing and writes no log.
  bool dry_run = false;
  // The answer to the progress-log question ("r" or "d"), given ahead so
  // that nobody is asked; none: asked.
  std::optional<std::string> log_answer;
  // How many rows are in flight at once; 1: one after the other.
  std::size_t jobs = 1;
  // Faulty rows are left out, and the run goes on with the others.
  bool keep_going = false;
  // From then on no row starts: the rows in flight end, and the run ends
  // as a completed part of the whole (--max-duration); none: no limit.
  std::optional<std::chrono::steady_clock::time_point> stop_at;
  // --stats: a line of the rows' progress on standard error this often;
  // zero: none.
  std::chrono::seconds stats{0};
  // The events file of --events, started before validation; none: no
  // events. The command line owns it, and writes its end event.
  EventsFile* events = nullptr;
  // Where the events file may go: as written_files, and not the report.
  util::OutputFileRule events_rule;
};

}  // namespace orvelle::sync
