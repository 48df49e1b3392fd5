#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/version.h"
#include "console/output.h"
#include "console/prompt.h"
#include "console/run_end.h"
#include "console/status.h"
#include "progress/progress_log.h"
#include "service/kv_server.h"
#include "service/proxy_url.h"
#include "sync/events_file.h"
#include "sync/image_processor.h"
#include "util/display_text.h"
#include "util/shorten_token.h"
#include "util/url_credentials.h"
#include "util/wipe.h"

namespace orvelle::cli {
namespace {

// An option given as an empty string counts as absent, so an empty token still leads to the
// questions below.
bool present(const std::optional<std::string>& value) { return value && !value->empty(); }

// One line of the banner: its label, the name the events file gives it,
// and the value as shown.
struct Setting {
  std::string_view label;
  std::string_view key;
  std::string value;
};

void settings_line(const Setting& setting) {
  std::string line = "\t";
  line.append(setting.label);
  if (line.size() < 1 + 21) line.resize(1 + 21, ' ');
  // Values as typed may hold control characters; the line shows them escaped.
  line.append(util::escape_for_display(setting.value));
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

  // The settings as the banner shows them; the events file's start event
  // has them too.
  std::vector<Setting> shown = {
      {"Server", "server", util::mask_url_credentials(server)},
      {"Username/token", "user", present(user) ? *user : util::shorten_token(token.value_or(""))},
      {"Input File", "input_file", csv.name()},
      {"Log File", "log_file", logfile ? *logfile : progress::default_log_path(csv.name())},
      {"Verbose Logging", "verbose", verbose ? "True" : "False"}};
  if (choices.jobs > 1) shown.push_back({"Jobs", "jobs", std::to_string(choices.jobs)});
  if (cacert) shown.push_back({"CA Certificates", "ca_certificates", *cacert});
  if (proxy) shown.push_back({"Proxy", "proxy", util::mask_url_credentials(*proxy)});
  if (!limits.requests_text.empty()) {
    shown.push_back({"Max Rate", "max_rate", limits.requests_text + " requests a second"});
  }
  if (!limits.upload_text.empty()) {
    shown.push_back(
        {"Limit Rate", "limit_rate",
         limits.upload_text + " (" + std::to_string(limits.upload_bytes_per_second) +
             " bytes a second)"});
  }
  if (!limits.duration_text.empty()) {
    shown.push_back({"Max Duration", "max_duration", limits.duration_text});
  }
  if (!console::quiet()) {
    const std::string rule(62, '=');
    console::write_line(rule);
    console::print_success("Running utility with these settings\n");
    for (const Setting& setting : shown) settings_line(setting);
    console::write_line(rule);
  }

  if (choices.events != nullptr) {
    // Before validation, so that the events tell of a run that stops there.
    std::vector<std::pair<std::string_view, std::string>> settings;
    for (const Setting& setting : shown) settings.emplace_back(setting.key, setting.value);
    try {
      choices.events->start(VERSION, settings, choices.events_rule);
    } catch (const sync::EventsError& error) {
      console::end_run(console::exit_status::fault, error.what());
    }
  }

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
