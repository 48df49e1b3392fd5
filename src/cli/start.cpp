#include <string>

#include "cli/command.h"
#include "console/output.h"
#include "console/prompt.h"
#include "console/status.h"
#include "progress/progress_log.h"
#include "service/kv_server.h"
#include "service/proxy_url.h"
#include "sync/image_processor.h"
#include "util/display_text.h"
#include "util/shorten_token.h"
#include "util/url_credentials.h"
#include "util/wipe.h"

namespace orvelle::cli {
namespace {

bool present(const std::optional<std::string>& value) { return value && !value->empty(); }

void settings_line(std::string_view label, std::string_view value) {
  std::string line = "\t";
  line.append(label);
  if (line.size() < 1 + 21) line.resize(1 + 21, ' ');
  // Values as typed may hold control characters; the line shows them escaped.
  line.append(util::escape_for_display(value));
  console::write_line(line);
}

}  // namespace

void main(input::InputFile& csv, std::optional<std::string> logfile, std::string server,
          std::optional<std::string> password, std::optional<std::string> user,
          std::optional<std::string> token, bool verbose, std::string prefix,
          std::optional<std::string> cacert, std::optional<std::string> proxy,
          sync::RunChoices choices, const RunLimits& limits) {
  if (!present(token)) {
    // What signs a run in when nobody is there to answer.
    const std::string_view unattended =
        "No answer came on standard input: --token-file would have signed in without a question "
        "(or --user, with the password typed on a terminal).";
    if (!present(user)) user = console::ask("Email on the system", unattended);
    if (!present(password)) password = console::ask_hidden("Your password", unattended);
  }

  const std::string rule(62, '=');
  console::write_line(rule);
  console::print_success("Running utility with these settings\n");
  settings_line("Server", util::mask_url_credentials(server));
  settings_line("Username/token", present(user) ? *user : util::shorten_token(token.value_or("")));
  settings_line("Input File", csv.name());
  settings_line("Log File", logfile ? *logfile : progress::default_log_path(csv.name()));
  settings_line("Verbose Logging", verbose ? "True" : "False");
  if (choices.jobs > 1) settings_line("Jobs", std::to_string(choices.jobs));
  if (cacert) settings_line("CA Certificates", *cacert);
  if (proxy) settings_line("Proxy", util::mask_url_credentials(*proxy));
  if (!limits.requests_text.empty()) {
    settings_line("Max Rate", limits.requests_text + " requests a second");
  }
  if (!limits.upload_text.empty()) {
    settings_line("Limit Rate", limits.upload_text + " (" +
                                    std::to_string(limits.upload_bytes_per_second) +
                                    " bytes a second)");
  }
  if (!limits.duration_text.empty()) settings_line("Max Duration", limits.duration_text);
  console::write_line(rule);

  service::ClientSettings settings;
  if (cacert) settings.ca_file = *cacert;
  if (proxy) settings.proxy = service::proxy_url_for(*proxy);
  settings.most_requests_per_second = limits.requests_per_second;
  settings.upload_rate_limit = limits.upload_bytes_per_second;
  sync::ImageProcessor processor(csv, std::move(logfile), server, std::move(password),
                                 std::move(user), std::move(token), verbose, std::move(prefix),
                                 std::move(settings), std::move(choices));
  // A short password moves by copy; the processor wipes its own once signed
  // in, and the copy left here goes now.
  util::wipe(password);
  processor.validate();
  processor.process();
}

}  // namespace orvelle::cli
