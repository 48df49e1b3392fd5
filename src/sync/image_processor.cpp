#include "sync/image_processor.h"

#include <chrono>

#include "console/interrupt.h"
#include "console/output.h"
#include "console/run_end.h"
#include "console/status.h"
#include "input/csv_reader.h"
#include "sync/trace.h"

namespace orvelle::sync {

std::string shorten_token(std::string_view token_text) {
  // Ten characters, not bytes, so that no character is cut in two. A byte
  // that belongs to no character (the token is not UTF-8) counts as one by
  // itself: however it is made, a token never shows more than ten.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(token_text[i]); };
  std::size_t end = 0;
  for (int characters = 0; characters < 10 && end < token_text.size(); ++characters) {
    const unsigned char lead = byte(end);
    const std::size_t length = (lead & 0xE0) == 0xC0   ? 2
                               : (lead & 0xF0) == 0xE0 ? 3
                               : (lead & 0xF8) == 0xF0 ? 4
                                                       : 1;
    std::size_t taken = 1;
    while (taken < length && end + taken < token_text.size() &&
           (byte(end + taken) & 0xC0) == 0x80) {
      ++taken;
    }
    end += taken;
  }
  std::string shown(token_text.substr(0, end));
  shown.append("...");
  return shown;
}

ImageProcessor::ImageProcessor(input::InputFile& input, std::optional<std::string> logfile_path,
                               std::string_view server_text,
                               std::optional<std::string> password_value,
                               std::optional<std::string> user_value,
                               std::optional<std::string> token_value, bool verbose_flag,
                               std::string prefix_text, service::ClientSettings settings)
    : file(input),
      token(std::move(token_value)),
      user(std::move(user_value)),
      password(std::move(password_value)),
      verbose(verbose_flag),
      prefix(std::move(prefix_text)) {
  if (!settings.cancel_requested) settings.cancel_requested = console::interrupted;
  if (!settings.trace) settings.trace = [this](std::string_view msg) { vlog(msg); };
  try {
    server = service::make_kv_server(server_text, std::move(settings));
  } catch (const service::ServiceError& error) {
    console::print_error(std::string("Could not set up the service client: ") + error.what());
    throw console::RunEnd{3};
  }
  vlog("Setting server to " + server->server_url());
  logfile = logfile_path ? *logfile_path : file.name() + ".log";
}

ImageProcessor::~ImageProcessor() = default;

void ImageProcessor::vlog(std::string_view msg) const {
  if (!verbose) return;
  std::string line = local_time_text(std::chrono::system_clock::now());
  line.push_back(' ');
  line.append(msg);
  console::write_line(line);
}

void ImageProcessor::_login_or_uat(const std::optional<std::string>& token_value,
                                   const std::optional<std::string>& user_value,
                                   const std::optional<std::string>& password_value) {
  try {
    if (token_value && !token_value->empty()) {
      vlog("Logging in with token " + shorten_token(*token_value));
      server->uat_login(*token_value);
    } else {
      vlog("Logging in with credentials " + user_value.value_or(""));
      server->login(user_value.value_or(""), password_value.value_or(""));
    }
  } catch (const service::ServiceError& error) {
    if (error.failure() == service::Failure::cancelled) throw console::Aborted{};
    console::print_error(std::string("Could not sign in to ") + server->server_url() + ": " +
                         error.what());
    throw console::RunEnd{3};
  }
}

}  // namespace orvelle::sync
