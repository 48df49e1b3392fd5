#include "cli/command.h"

#include <fcntl.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string_view>
#include <tuple>

#include "cli/options.h"
#include "console/exit_status.h"
#include "console/interrupt.h"
#include "console/output.h"
#include "console/run_end.h"
#include "console/status.h"
#include "progress/progress_log.h"
#include "sync/events_file.h"
#include "util/core_dumps.h"
#include "util/open_files.h"
#include "util/output_file_rule.h"

namespace orvelle::cli {
namespace {

// A standard descriptor left closed by whoever started the command would be
// handed to the next file opened: the questions would then read the input
// file, or messages be written into the log. /dev/null stands in for it.
void fill_closed_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor is the one just found closed.
    if (::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY) != fd) return;
  }
}

int abort_run() {
  std::fputs("Aborted!\n", stderr);
  return console::exit_status::fault;
}

// Where the run may write files of its own besides the log: not over the
// files it reads or keeps.
util::OutputFileRule rule_for_written_files(const Options& options, const input::InputFile& csv) {
  util::OutputFileRule rule;
  rule.keep_off("the input file", csv.identity());
  rule.keep_off("the logfile", options.logfile.value_or(progress::default_log_path(csv.name())));
  if (options.token_file) rule.keep_off("the token file", *options.token_file);
  if (options.cacert) rule.keep_off("the --cacert file", *options.cacert);
  return rule;
}

// Why the file an option names cannot be written, as a usage error; empty
// when it can.
std::string written_file_problem(const util::OutputFileRule& rule, std::string_view option,
                                 const std::string& path) {
  const std::optional<std::string> reason = rule.refusal(path);
  if (!reason) return {};
  std::string problem(option);
  problem.append(": ");
  if (!path.empty()) problem.append(path).append(": ");
  return problem.append(*reason);
}

}  // namespace

int run_command(int argc, char** argv) {
  // --max-duration counts from here: the whole of the run, its checks too.
  const auto started = std::chrono::steady_clock::now();
  // First of all: the command line may hold the password already.
  util::turn_off_core_dumps();
  util::raise_open_file_limit();
  fill_closed_standard_descriptors();
  console::install_interrupt_handlers();
  console::ignore_write_signals();
  ParseResult parsed;
  try {
    parsed = parse_options(argc, argv);
  } catch (const console::Aborted&) {
    // Ctrl-C while the token file was waited for.
    return abort_run();
  }
  if (!parsed.options) return parsed.status;
  Options& options = *parsed.options;

  std::optional<input::InputFile> csv;
  try {
    csv.emplace(options.csv);
  } catch (const std::runtime_error& error) {
    report_usage_error(std::string("Invalid value for 'csv': ") + error.what());
    return console::exit_status::usage;
  }

  sync::RunChoices choices;
  choices.written_files = rule_for_written_files(options, *csv);
  // The report and the events file keep off each other as well.
  util::OutputFileRule report_rule = choices.written_files;
  util::OutputFileRule events_rule = choices.written_files;
  if (options.events) report_rule.keep_off("the events file", *options.events);
  if (options.report) events_rule.keep_off("the report", *options.report);
  for (const auto& [option, path, rule] : {std::tuple{"--report", &options.report, &report_rule},
                                           std::tuple{"--events", &options.events, &events_rule}}) {
    if (!*path) continue;
    const std::string problem = written_file_problem(*rule, option, **path);
    if (!problem.empty()) {
      report_usage_error(problem);
      return console::exit_status::usage;
    }
  }
  choices.written_files = std::move(report_rule);
  std::optional<sync::EventsFile> events;
  if (options.events) {
    events.emplace(std::move(*options.events));
    choices.events = &*events;
    choices.events_rule = std::move(events_rule);
  }
  choices.report = std::move(options.report);
  choices.dry_run = options.dry_run;
  choices.keep_going = options.keep_going;
  choices.jobs = options.jobs;
  if (options.max_duration) choices.stop_at = started + *options.max_duration;
  RunLimits limits;
  limits.requests_per_second = options.max_rate.value_or(0);
  limits.upload_bytes_per_second = options.limit_rate.value_or(0);
  limits.requests_text = options.max_rate_text;
  limits.upload_text = options.limit_rate_text;
  limits.duration_text = options.max_duration_text;
  choices.stats = options.stats;
  console::set_quiet(options.quiet);
  if (options.resume) choices.log_answer = "r";
  if (options.restart) choices.log_answer = "d";
  // How the run ended, for the events file's end event.
  std::string_view ended = "completed";
  std::string message;
  const int status = [&] {
    try {
      main(*csv, std::move(options.logfile), std::move(options.server), std::move(options.password),
           std::move(options.user), std::move(options.token), options.verbose,
           std::move(options.prefix), std::move(options.cacert), std::move(options.proxy),
           std::move(choices), limits);
      console::throw_if_interrupted();
      // A failed write that came while the run was already ending.
      if (console::output_lost()) {
        ended = "stopped";
        return console::exit_status::fault;
      }
    } catch (const console::RunEnd& end) {
      // An interrupt ends the run as an abort, whatever stopped it first.
      if (console::interrupted()) {
        ended = "interrupted";
        return abort_run();
      }
      if (!events || !events->has_gone_through()) ended = "stopped";
      message = end.message;
      return end.status;
    } catch (const console::Aborted&) {
      ended = "interrupted";
      return abort_run();
    } catch (const std::exception& error) {
      // A fault nothing else handled: reported, and the stack unwound, so
      // that open files are closed rather than the process aborted.
      if (console::interrupted()) {
        ended = "interrupted";
        return abort_run();
      }
      ended = "failed";
      message = std::string("Unexpected error: ") + error.what();
      console::print_error(message);
      return console::exit_status::fault;
    }
    return console::exit_status::done;
  }();
  // Every ending passes here, so the end event tells the status the
  // command ends with.
  if (events) events->end(status, ended, message);
  return status;
}

}  // namespace orvelle::cli
