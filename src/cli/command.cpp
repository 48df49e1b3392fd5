#include "cli/command.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>

#include "cli/options.h"
#include "console/exit_status.h"
#include "console/interrupt.h"
#include "console/output.h"
#include "console/run_end.h"
#include "console/status.h"
#include "util/core_dumps.h"
#include "util/open_files.h"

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

}  // namespace

int run_command(int argc, char** argv) {
  // First of all: the command line may hold the password already.
  util::turn_off_core_dumps();
  util::raise_open_file_limit();
  fill_closed_standard_descriptors();
  console::install_interrupt_handlers();
  console::ignore_write_signals();
  ParseResult parsed = parse_options(argc, argv);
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
  choices.report = std::move(options.report);
  choices.dry_run = options.dry_run;
  choices.jobs = options.jobs;
  if (options.resume) choices.log_answer = "r";
  if (options.restart) choices.log_answer = "d";
  try {
    main(*csv, std::move(options.logfile), std::move(options.server), std::move(options.password),
         std::move(options.user), std::move(options.token), options.verbose,
         std::move(options.prefix), std::move(options.cacert), std::move(choices));
    console::throw_if_interrupted();
    // A failed write that came while the run was already ending.
    if (console::output_lost()) return console::exit_status::fault;
  } catch (const console::RunEnd& end) {
    // An interrupt ends the run as an abort, whatever stopped it first.
    if (console::interrupted()) return abort_run();
    return end.status;
  } catch (const console::Aborted&) {
    return abort_run();
  } catch (const std::exception& error) {
    // A fault nothing else handled: reported, and the stack unwound, so that
    // open files are closed rather than the process aborted.
    if (console::interrupted()) return abort_run();
    console::print_error(std::string("Unexpected error: ") + error.what());
    return console::exit_status::fault;
  }
  return console::exit_status::done;
}

}  // namespace orvelle::cli
