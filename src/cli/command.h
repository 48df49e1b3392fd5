#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "input/input_file.h"
#include "sync/run_choices.h"

namespace orvelle::cli {

// Parses the command line, opens the input and runs main. Returns the exit
// status, one of console::exit_status.
int run_command(int argc, char** argv);

// The rates a run keeps to (none when 0), and the banner's texts of them
// and of its time limit, as typed (empty: not given).
struct RunLimits {
  double requests_per_second = 0;
  std::uint64_t upload_bytes_per_second = 0;
  std::string requests_text;
  std::string upload_text;
  std::string duration_text;
};

// The entry function, called once with the parsed values in this order,
// then what the further options ask of the run. Asks for missing
// credentials, prints the settings banner and runs the synchroniser; cacert,
// when given, names the certificate authorities to trust instead of the
// system's, proxy the proxy that every request goes through, and limits the
// rates the requests keep to. Ends early by throwing console::RunEnd or
// console::Aborted.
void main(input::InputFile& csv, std::optional<std::string> logfile, std::string server,
          std::optional<std::string> password, std::optional<std::string> user,
          std::optional<std::string> token, bool verbose, std::string prefix,
          std::optional<std::string> cacert = std::nullopt,
          std::optional<std::string> proxy = std::nullopt, sync::RunChoices choices = {},
          const RunLimits& limits = {});

}  // namespace orvelle::cli
