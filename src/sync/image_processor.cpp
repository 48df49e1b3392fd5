/*
 * Builds the service client for a run, signs in with it and writes the trace lines. The
 * constructor hangs callbacks on the client that capture this: one is polled for a cancel and also
 * flushes the progress log, the other passes trace text to vlog unless the caller brought its own.
 * A service error while setting up or signing in becomes the end of the run, and the server
 * address is masked before it is shown.
 */
#include "sync/image_processor.h"

#include <chrono>

#include "console/interrupt.h"
#include "console/output.h"
#include "console/run_end.h"
#include "console/status.h"
#include "input/csv_reader.h"
#include "sync/report_file.h"
#include "progress/progress_log.h"
#include "sync/trace.h"
#include "util/display_text.h"
#include "util/shorten_token.h"
#include "util/url_credentials.h"
#include "util/wipe.h"

namespace orvelle::sync {

ImageProcessor::ImageProcessor(input::InputFile& input, std::optional<std::string> logfile_path,
                               std::string_view server_text,
                               std::optional<std::string> password_value,
                               std::optional<std::string> user_value,
                               std::optional<std::string> token_value, bool verbose_flag,
                               std::string prefix_text, service::ClientSettings settings,
                               RunChoices run_choices)
    : file(input),
      token(std::move(token_value)),
      user(std::move(user_value)),
      password(std::move(password_value)),
      verbose(verbose_flag),
      prefix(std::move(prefix_text)),
      choices(std::move(run_choices)) {
  // A short password moves by copy; the copy left here goes too.
  util::wipe(password_value);
  // The fallback has to be set before the wrapping below, which calls whatever is held here
  // without testing it.
  if (!settings.cancel_requested) settings.cancel_requested = console::interrupted;
  // The flush comes first: once it has failed, the request is stopped without asking the wrapped
  // cancel.
  settings.cancel_requested = [this, cancel = std::move(settings.cancel_requested)] {
    return flush_log_while_waiting() || cancel();
  };
  if (!settings.trace) settings.trace = [this](std::string_view msg) { vlog(msg); };
  try {
    server = service::make_kv_server(server_text, std::move(settings));
  } catch (const service::ServiceError& error) {
    console::end_run(console::exit_status::service,
                     std::string("Could not set up the service client: ") + error.what());
  }
  vlog("Setting server to " + util::mask_url_credentials(server->server_url()));
  logfile = logfile_path ? *logfile_path : progress::default_log_path(file.name());
}

ImageProcessor::~ImageProcessor() { util::wipe(password); }

// A LogFileError is stored, not thrown, as this runs inside the client's own wait. Once set it
// sticks: later polls return true at once and the flush is not tried again.
bool ImageProcessor::flush_log_while_waiting() {
  if (log_to_flush == nullptr || log_failure) return log_failure.has_value();
  try {
    log_to_flush->flush_to_disk_if_due();
  } catch (const progress::LogFileError& error) {
    log_failure = error.what();
  }
  return log_failure.has_value();
}

void ImageProcessor::vlog(std::string_view msg) const {
  if (!verbose) return;
  std::string line = local_time_text(std::chrono::system_clock::now());
  line.push_back(' ');
  // A trace line is one line: what a value brought in cannot forge another.
  line.append(util::escape_for_display(msg));
  console::write_line(line);
}

// An empty token counts as none and leads to the credentials; a missing user or password is passed
// on as an empty string. The trace line names the user but not the password.
void ImageProcessor::_login_or_uat(const std::optional<std::string>& token_value,
                                   const std::optional<std::string>& user_value,
                                   const std::optional<std::string>& password_value) {
  try {
    if (token_value && !token_value->empty()) {
      vlog("Logging in with token " + util::shorten_token(*token_value));
      server->uat_login(*token_value);
    } else {
      vlog("Logging in with credentials " + user_value.value_or(""));
      server->login(user_value.value_or(""), password_value.value_or(""));
    }
  } catch (const service::ServiceError& error) {
    // A cancel ends the run as an abort, not as a service fault with a message.
    if (error.failure() == service::Failure::cancelled) throw console::Aborted{};
    console::end_run(console::exit_status::service,
                     std::string("Could not sign in to ") +
                         util::mask_url_credentials(server->server_url()) + ": " + error.what());
  }
}

}  // namespace orvelle::sync
