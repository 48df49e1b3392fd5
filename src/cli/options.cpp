#include "cli/options.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/limit_values.h"
#include "cli/token_file.h"
#include "cli/version.h"
#include "service/kv_server.h"
#include "service/library_versions.h"
#include "service/proxy_url.h"
#include "util/display_text.h"

namespace orvelle::cli {
namespace {

std::string description() {
  std::string text = "Orvelle v" + std::string(VERSION) + "\n\n";
  text += "This script synchronizes images for products to the Korvane server.\n";
  text += "(default: " + std::string(DEFAULT_SERVER) + ")\n";
  text += "For documentation and support visit: " + std::string(DOCUMENTATION_URL) + "\n";
  return text;
}

// The last lines of the help: what a script can tell from the exit status.
std::string exit_statuses() {
  return "Exit statuses:\n"
         "  0  the run went to its end: every row uploaded, already in the log, or not found\n"
         "  1  a fault in the input or the log, an interrupt, or the end of input at a question\n"
         "  2  a usage error\n"
         "  3  the service: the sign-in refused or failed, or the service unreachable\n"
         "  4  the run went to its end, but some rows failed (an upload, or a lookup answered\n"
         "     403 or gone wrong); run again and answer \"r\" (or give --resume) to retry them;\n"
         "     or, with --keep-going, faulty rows were left out\n"
         "  5  stopped at its time limit (--max-duration); run again and answer \"r\" (or give\n"
         "     --resume) to go on with the rows not started";
}

// Why the server text names no server, for CLI11 (empty: it does).
std::string check_server(const std::string& text) { return service::server_text_problem(text); }

// Why the proxy text names no proxy, for CLI11 (empty: it does).
std::string check_proxy(const std::string& text) { return service::proxy_text_problem(text); }

// The rows at once that --jobs allows.
constexpr std::size_t MOST_JOBS = 64;

// Why the text is no whole number from least to most, for CLI11 (empty: it
// is one). Only decimal digits count, so that "010" is ten, as it reads,
// and not eight; the parser on its own would also take "0x10" and "1e1".
std::string whole_number_problem(const std::string& text, std::size_t least, std::size_t most) {
  const bool digits = !text.empty() && std::all_of(text.begin(), text.end(),
                                                   [](char c) { return c >= '0' && c <= '9'; });
  std::size_t number = 0;
  // Digits fail to convert only when they overflow.
  if (!digits ||
      std::from_chars(text.data(), text.data() + text.size(), number).ec != std::errc() ||
      number < least || number > most) {
    return "a whole number from " + std::to_string(least) + " to " + std::to_string(most) +
           " is wanted, not \"" + text + "\"";
  }
  return {};
}

// Adds an option whose value `parse` reads (limit_values.h): the value and
// the text as typed go to their targets, and the reason for a text that is
// none becomes the usage error.
template <typename Value, typename Parse>
CLI::Option* add_limit(CLI::App& app, const std::string& name, const std::string& value_name,
                       Parse parse, std::optional<Value>& target, std::string& text_target,
                       const std::string& help) {
  return app
      .add_option_function<std::string>(
          name,
          [&target, &text_target, parse](const std::string& text) {
            target = std::get<Value>(parse(text));
            text_target = text;
          },
          help)
      ->type_name(value_name)
      ->check(CLI::Validator(
          [parse](const std::string& text) {
            const auto parsed = parse(text);
            const std::string* reason = std::get_if<std::string>(&parsed);
            return reason != nullptr ? *reason : std::string();
          },
          ""));
}

// Why the text is no value of --jobs, for CLI11 (empty: it is one).
std::string check_jobs(const std::string& text) { return whole_number_problem(text, 1, MOST_JOBS); }

// The longest period of --stats: a day.
constexpr std::size_t MOST_STATS_SECONDS = 86'400;

// Why the text is no value of --stats, for CLI11 (empty: it is one).
std::string check_stats(const std::string& text) {
  return whole_number_problem(text, 1, MOST_STATS_SECONDS);
}

// Why the file cannot be read, for CLI11 (empty: it can). Opened without
// blocking, so that a named pipe cannot hold the command here.
std::string check_readable_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return path + ": " + std::strerror(errno);
  struct stat info {};
  std::string problem;
  char byte = 0;
  if (::fstat(fd, &info) != 0) {
    problem = path + ": " + std::strerror(errno);
  } else if (S_ISDIR(info.st_mode)) {
    problem = path + ": " + std::strerror(EISDIR);
  } else if (!S_ISREG(info.st_mode)) {
    problem = path + ": not a regular file";
  } else if (::read(fd, &byte, 1) < 0) {
    problem = path + ": " + std::strerror(errno);
  }
  ::close(fd);
  return problem;
}

// Binds an optional text option: absent stays nullopt, an empty value stays
// empty (callers decide what empty means).
CLI::Option* add_text(CLI::App& app, const std::string& name, std::optional<std::string>& target,
                      const std::string& help) {
  return app.add_option_function<std::string>(
      name, [&target](const std::string& value) { target = value; }, help);
}

// The declared option that arg names, alone or with "=value"; nothing for
// a value or the positional argument.
const CLI::Option* option_named(const CLI::App& app, std::string_view arg) {
  if (!arg.starts_with('-')) return nullptr;
  return app.get_option_no_throw(std::string(arg.substr(0, arg.find('='))));
}

// Whether arg is exactly the name of an option that needs a value; one
// written with "=value" carries its own.
bool takes_value(const CLI::App& app, std::string_view arg) {
  if (arg.find('=') != std::string_view::npos) return false;
  const CLI::Option* option = option_named(app, arg);
  return option != nullptr && option->get_expected_min() > 0;
}

// The arguments as the parser is to see them, or the reason for a usage
// error. Two cases the parser gets wrong on its own:
// - "--user=" is the empty value, as "--user ''" is; the parser would call
//   it an option without its value.
// - "--password --verbose" is an option without its value; the parser would
//   take "--verbose" for the password. A value that starts with an option's
//   name can still be given as "--password=--verbose".
struct PreparedArguments {
  std::vector<std::string> args;
  std::string error;
};

PreparedArguments prepare_arguments(const CLI::App& app, int argc, const char* const* argv) {
  PreparedArguments prepared;
  std::vector<std::string>& args = prepared.args;
  bool options_ended = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--") options_ended = true;
    if (!options_ended && takes_value(app, arg) && i + 1 < argc &&
        option_named(app, argv[i + 1]) != nullptr) {
      prepared.error = std::string(arg) + ": 1 required TEXT missing";
      return prepared;
    }
    if (!options_ended && arg.ends_with('=') && takes_value(app, arg.substr(0, arg.size() - 1))) {
      args.emplace_back(arg.substr(0, arg.size() - 1));
      args.emplace_back();
    } else {
      args.emplace_back(arg);
    }
  }
  // The parser takes its arguments last to first.
  std::reverse(args.begin(), args.end());
  return prepared;
}

// Whether arg is written as an option, "-x" or "--name", without a value of
// its own.
bool looks_like_option(std::string_view arg) {
  return arg.size() > 1 && arg.starts_with('-') && arg != "--" &&
         arg.find('=') == std::string_view::npos;
}

// The reason for arguments that fit no declaration, given the arguments as
// typed. A misspelt option may carry a password, so its value never shows:
// one written as "--name=value" shows as "--name=…", and the word that
// follows an option the command does not know shows as "…" (unless it is
// written as an option itself). The order is the parser's, which lists the
// last one first.
std::string unexpected_arguments_reason(const std::vector<std::string>& unexpected,
                                        const std::vector<std::string>& typed) {
  std::vector<std::string> shown;
  // The parser lists them in the order typed; where each stands tells
  // which word follows which.
  constexpr std::size_t none = std::string::npos;
  std::size_t at = 0;
  std::size_t unknown_option_at = none;
  for (const std::string& arg : unexpected) {
    while (at < typed.size() && typed[at] != arg) ++at;
    const bool found = at < typed.size();
    const std::size_t equals = arg.find('=');
    if (found && unknown_option_at != none && unknown_option_at + 1 == at &&
        !looks_like_option(arg)) {
      shown.push_back("…");
    } else if (arg.starts_with("--") && equals != std::string::npos) {
      shown.push_back(arg.substr(0, equals + 1) + "…");
    } else {
      shown.push_back(arg);
    }
    unknown_option_at = found && looks_like_option(arg) ? at : none;
    if (found) ++at;
  }
  std::string reason = unexpected.size() > 1 ? "The following arguments were not expected:"
                                             : "The following argument was not expected:";
  for (auto arg = shown.rbegin(); arg != shown.rend(); ++arg) reason.append(" ").append(*arg);
  return reason;
}

}  // namespace

void report_usage_error(std::string_view reason) {
  // The reason may quote an argument as typed.
  const std::string shown = util::escape_for_display(reason);
  std::fprintf(stderr,
               "Usage: orvelle [OPTIONS] csv\nTry 'orvelle --help' for help.\n\nError: %.*s\n",
               static_cast<int>(shown.size()), shown.data());
}

ParseResult parse_options(int argc, const char* const* argv) {
  Options options;
  CLI::App app{description(), "orvelle"};
  app.set_version_flag(
      "--version", "orvelle " + std::string(VERSION) + "\n" + service::client_library_versions());
  app.add_option("csv", options.csv)->required();
  add_text(app, "--logfile", options.logfile, "Logs the uploaded items. Default=<csv file>.log");
  app.add_option("--server", options.server, "API server to connect to")
      ->check(CLI::Validator(check_server, ""));
  add_text(app, "--user", options.user, "Your registered email on the system.");
  add_text(app, "--password", options.password, "Password (ignored if <token> is used)");
  add_text(app, "--token", options.token,
           "Alternative to user/pass, you can use a UAT token to authenticate.");
  app.add_flag("-v,--verbose", options.verbose, "Prints out more detailed usage-information.");
  app.add_flag("-q,--quiet", options.quiet,
               "Shows no banner and no messages about single rows; errors that end the run, "
               "questions and the summary stay.");
  app.add_option("--prefix", options.prefix, "Image path prefix.");
  // The value is checked before it is read, and read here in base ten.
  app.add_option_function<std::string>(
         "-j,--jobs",
         [&options](const std::string& text) {
           std::from_chars(text.data(), text.data() + text.size(), options.jobs);
         },
         "How many rows are uploaded at once (1 to 64). Default=1")
      ->type_name("N")
      ->check(CLI::Validator(check_jobs, ""));
  add_text(app, "--cacert", options.cacert,
           "CA certificates (PEM file) to trust instead of the system's.");
  app.get_option("--cacert")->type_name("FILE")->check(CLI::Validator(check_readable_file, ""));
  add_text(app, "--proxy", options.proxy,
           "Sends the requests through this proxy: http://, https://, socks5:// or socks5h://.")
      ->type_name("URL")
      ->check(CLI::Validator(check_proxy, ""));
  add_limit(app, "--max-rate", "R", requests_per_second, options.max_rate, options.max_rate_text,
            "Sends at most R requests a second, the rows' and the sign-in's together.");
  add_limit(app, "--limit-rate", "BYTES", bytes_per_second, options.limit_rate,
            options.limit_rate_text,
            "The uploads together send at most BYTES a second (K, M, G: powers of 1024).");
  add_limit(app, "--max-duration", "DURATION", duration, options.max_duration,
            options.max_duration_text,
            "Starts no new row once this long has passed (seconds, or with s, m or h).");
  add_text(app, "--report", options.report,
           "Writes the rows that were not uploaded, with the reason, to this CSV file.")
      ->type_name("FILE");
  app.add_option_function<std::string>(
         "--stats",
         [&options](const std::string& text) {
           std::size_t seconds = 0;
           std::from_chars(text.data(), text.data() + text.size(), seconds);
           options.stats = std::chrono::seconds(seconds);
         },
         "Writes a line of the rows' progress to standard error every SECONDS (1 to 86400).")
      ->type_name("SECONDS")
      ->check(CLI::Validator(check_stats, ""));
  add_text(app, "--events", options.events,
           "Writes a JSON line for the start, for every row as it ends and for the end of the "
           "run to this file.")
      ->type_name("FILE");
  app.add_flag("-n,--dry-run", options.dry_run,
               "Checks every row and looks every product up, but uploads nothing and writes no "
               "log.");
  app.add_flag("-k,--keep-going", options.keep_going,
               "Leaves out the faulty rows, listed as --dry-run lists them, and uploads the "
               "others.");
  app.add_flag("--resume", options.resume,
               "Answers the logfile question with r: run with the existing logfile.");
  app.add_flag("--restart", options.restart,
               "Answers the logfile question with d: delete the logfile and process all items.");
  add_text(app, "--token-file", options.token_file,
           "Reads the UAT token from the first line of this file.")
      ->type_name("FILE");
  app.footer(exit_statuses());

  PreparedArguments prepared = prepare_arguments(app, argc, argv);
  if (!prepared.error.empty()) {
    report_usage_error(prepared.error);
    return {std::nullopt, console::exit_status::usage};
  }
  // The parser takes its arguments from the vector as it goes.
  const std::vector<std::string> typed(prepared.args.rbegin(), prepared.args.rend());
  try {
    app.parse(prepared.args);
  } catch (const CLI::CallForHelp& help) {
    return {std::nullopt, app.exit(help)};
  } catch (const CLI::CallForVersion& version) {
    return {std::nullopt, app.exit(version)};
  } catch (const CLI::ExtrasError&) {
    report_usage_error(unexpected_arguments_reason(app.remaining(false), typed));
    return {std::nullopt, console::exit_status::usage};
  } catch (const CLI::ParseError& error) {
    report_usage_error(error.what());
    return {std::nullopt, console::exit_status::usage};
  }
  // Told apart here rather than by the parser, which would write its
  // exclusions into the help of --token.
  const char* conflict = nullptr;
  if (options.resume && options.restart) conflict = "--resume excludes --restart";
  if (options.token && options.token_file) conflict = "--token-file excludes --token";
  if (conflict != nullptr) {
    report_usage_error(conflict);
    return {std::nullopt, console::exit_status::usage};
  }
  if (options.token_file) {
    try {
      options.token = read_token_file(*options.token_file);
    } catch (const std::runtime_error& error) {
      report_usage_error(std::string("--token-file: ") + error.what());
      return {std::nullopt, console::exit_status::usage};
    }
  }
  return {std::move(options), console::exit_status::done};
}

}  // namespace orvelle::cli
