#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>

#include "console/interrupt.h"
#include "console/output.h"
#include "console/prompt.h"
#include "console/question_output.h"
#include "console/run_end.h"
#include "console/status.h"
#include "progress/progress_log.h"
#include "sync/image_processor.h"
#include "sync/resume_hint.h"
#include "util/display_text.h"
#include "util/file_identity.h"
#include "util/wipe.h"

namespace orvelle::sync {
namespace {

using progress::LogData;
using progress::LogFileError;
using progress::LogFound;
using progress::LogReading;
using progress::ProgressLog;

std::string lower_case(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return text;
}

// Shows the log found at path and asks what to do, unless answered ahead.
// Returns the log to go on with; leaving ends the run with status 0 and the
// file untouched.
LogData choose_what_to_do(const std::string& path, LogData found,
                          const std::optional<std::string>& answered) {
  // The menu belongs to the question and goes where it goes.
  console::write_question_line(std::string(56, '-'));
  console::write_question_line(" LOG FILE EXISTS: " + util::escape_for_display(path) + "  (" +
                               std::to_string(found.posted_count()) + " rows already processed).");
  console::write_question_line("\t r: run with existing logfile");
  console::write_question_line("\t d: delete logfile and process all items");
  console::write_question_line("\t x: exit");
  console::write_question_line(std::string(55, '-'));
  const std::string question = "What would you like to do?";
  std::string answer;
  if (answered) {
    console::show_answered_question(question, *answered);
    answer = *answered;
  } else {
    answer = lower_case(console::ask(
        question,
        "No answer came on standard input: --resume or --restart would have answered the log "
        "question."));
  }
  if (answer == "d") {
    console::print_success("Delete logfile and proceed with full upload.");
    return LogData();
  }
  if (answer == "r") {
    console::print_success(
        "Continue uploading using the logfile, previously uploaded items will not be processed.");
    return found;
  }
  console::write_line("Exit script, no changes will be made to your data.");
  throw console::RunEnd{console::exit_status::done};
}

// Tells, on the way out of an interrupted run, what the log holds and how
// to go on from there.
void tell_how_to_resume(const ProgressLog& log) {
  console::write_error_line(hint_after_interrupt(log));
}

// Files the run works with that the log must not be written over: the
// input, the very file the run works from, and the files standard output
// and standard error go to (`--logfile run.out > run.out`), where the log
// would be interleaved with the messages.
void refuse_files_in_use(const std::string& path, util::FileIdentity input) {
  const std::optional<util::FileIdentity> log = util::identity_of_path(path);
  if (!log) return;
  if (*log == input) throw LogFileError("write", path, "It is the input file");
  if (log == util::regular_file_identity_of(STDOUT_FILENO)) {
    throw LogFileError("write", path, "It is the file standard output goes to");
  }
  if (log == util::regular_file_identity_of(STDERR_FILENO)) {
    throw LogFileError("write", path, "It is the file standard error goes to");
  }
}

}  // namespace

void ImageProcessor::process() {
  vlog("Starting to process CSV for uploading");
  open_report();
  // Refused, or signed in with a token, the run needs the password no more
  // and it leaves memory at once. Signed in with it, the run keeps it to sign
  // in again should the service end the session; the destructor wipes it.
  try {
    _login_or_uat(token, user, password);
  } catch (...) {
    util::wipe(password);
    throw;
  }
  if (token && !token->empty()) util::wipe(password);

  std::optional<ProgressLog> log;
  LogData log_data;
  // The log's file, held under its lock from the first read to the end of
  // the run: across the question, the first writing and every sign-in after
  // it, no other run can take the log and have its records written over.
  progress::LogFile held;
  try {
    refuse_files_in_use(logfile, file.identity());
    // A dry run writes nothing, so a damaged log stays where it is.
    LogReading reading = progress::read_log_file(
        logfile, choices.dry_run ? progress::LogUse::read : progress::LogUse::write,
        console::interrupted);
    held = std::move(reading.file);
    // A log to go on from: asked about in a run, read as "r" would in a dry
    // run (as "d" with --restart).
    const auto go_on_from = [&](LogData found) {
      if (!choices.dry_run) return choose_what_to_do(logfile, std::move(found), choices.log_answer);
      if (choices.log_answer == "d") return LogData();
      return found;
    };
    switch (reading.found) {
      case LogFound::absent:
        break;
      case LogFound::unreadable:
        console::print_error("Could not read logfile, using empty log.");
        break;
      case LogFound::damaged:
        if (reading.kept_as.empty()) {
          console::print_error("Could not read logfile, using empty log.");
        } else {
          console::print_error("Could not read logfile, using empty log. It was kept as " +
                               reading.kept_as + ".");
        }
        break;
      case LogFound::cut_short:
        console::print_error("The logfile " + logfile + " was cut short; " +
                             std::to_string(reading.data.posted_count()) + " SKUs were recovered.");
        log_data = go_on_from(std::move(reading.data));
        break;
      case LogFound::parsed:
        log_data = go_on_from(std::move(reading.data));
        break;
    }
    if (!choices.dry_run) log.emplace(std::move(held), std::move(log_data));
  } catch (const LogFileError& error) {
    console::end_run(console::exit_status::fault, error.what());
  } catch (const progress::LogReadCancelled&) {
    throw console::Aborted{};
  }
  if (choices.dry_run) {
    upload_pending_rows(log_data, nullptr);
    return;
  }

  // From here on the log is open.
  try {
    try {
      vlog("writing log_data (" + std::to_string(log->data().posted_count()) + ") to the logfile ");
      log->save();
      vlog("log_data saved");
    } catch (const LogFileError& error) {
      console::end_run(console::exit_status::fault, error.what());
    }
    upload_pending_rows(log->data(), &*log);
  } catch (const console::Aborted&) {
    tell_how_to_resume(*log);
    throw;
  } catch (const console::RunEnd&) {
    // An interrupt ends the run as an abort, whatever stopped it first.
    if (console::interrupted()) tell_how_to_resume(*log);
    throw;
  }
}

}  // namespace orvelle::sync
