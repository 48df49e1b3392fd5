#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "console/exit_status.h"

// The command's argument and options, as typed.
namespace orvelle::cli {

inline constexpr std::string_view DEFAULT_SERVER = "api.korvane.example";
inline constexpr std::string_view DOCUMENTATION_URL = "https://developers.korvane.example/";

struct Options {
  std::string csv;
  std::optional<std::string> logfile;
  std::string server{DEFAULT_SERVER};
  std::optional<std::string> user;
  std::optional<std::string> password;
  std::optional<std::string> token;
  bool verbose = false;
  // No banner and no messages about single rows.
  bool quiet = false;
  std::string prefix;
  std::size_t jobs = 1;
  std::optional<std::string> report;
  // The events file: a JSON line for the start, every row and the end.
  std::optional<std::string> events;
  // How often a line of the rows' progress goes to standard error; zero:
  // never.
  std::chrono::seconds stats{0};
  bool dry_run = false;
  bool keep_going = false;
  // The answer to the progress-log question given ahead.
  bool resume = false;
  bool restart = false;
  // Where --token came from instead, already read into token.
  std::optional<std::string> token_file;
  // A PEM file of certificate authorities trusted instead of the system's.
  std::optional<std::string> cacert;
  // The proxy the requests go through, as typed.
  std::optional<std::string> proxy;
  // The limits of the run, each with its text as typed, for the banner.
  std::optional<double> max_rate;           // requests a second
  std::optional<std::uint64_t> limit_rate;  // upload bytes a second
  std::optional<std::chrono::milliseconds> max_duration;
  std::string max_rate_text;
  std::string limit_rate_text;
  std::string max_duration_text;
};

// The outcome of parsing: options to run with, or an exit status with its
// output already written (help, version, usage error).
struct ParseResult {
  std::optional<Options> options;
  int status = console::exit_status::done;
};

ParseResult parse_options(int argc, const char* const* argv);

// Reports a usage error on standard error: usage line, hint, reason.
void report_usage_error(std::string_view reason);

}  // namespace orvelle::cli
