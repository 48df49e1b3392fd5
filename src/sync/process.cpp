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
    answer = lower_case(console::ask(question));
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
  const std::size_t count = log.data().posted_count();
  console::write_error_line(std::to_string(count) + (count == 1 ? " upload is" : " uploads are") +
                            " recorded in " + util::escape_for_display(log.path()) +
                            "; run again and answer \"r\" to resume.");
}

}  // namespace

void ImageProcessor::process() {
  vlog("Starting to process CSV for uploading");
  open_report();
  {
    // Signed in or refused, the run needs the password no more: it leaves
    // memory at once, on every way out.
    struct Forget {
      std::optional<std::string>& password;
      ~Forget() { util::wipe(password); }
    } forget{password};
    _login_or_uat(token, user, password);
  }

  std::optional<ProgressLog> log;
  LogData log_data;
  try {
    // Writing the log over the input would destroy the very file the run
    // works from.
    if (util::identity_of_path(logfile) == file.identity()) {
      throw LogFileError("write", logfile, "It is the input file");
    }
    LogReading reading = progress::read_log_file(logfile);
    if (reading.found == LogFound::unreadable) {
      console::print_error("Could not read logfile, using empty log.");
    } else if (reading.found == LogFound::parsed) {
      if (!choices.dry_run) {
        log_data = choose_what_to_do(logfile, std::move(reading.data), choices.log_answer);
      } else if (choices.log_answer != "d") {
        // A dry run goes on as "r" would, without asking.
        log_data = std::move(reading.data);
      }
    }
    if (!choices.dry_run) log.emplace(logfile, std::move(log_data));
  } catch (const LogFileError& error) {
    console::end_run(console::exit_status::fault, error.what());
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
