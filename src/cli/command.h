#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "input/input_file.h"
#include "sync/run_choices.h"

namespace orvelle::cli {

// Parses the command line, opens the input and runs main. Returns the exit
// status, one of console::exit_status.
int run_command(int argc, char** argv);

// The entry function, called once with the parsed values in this order,
// then what the further options ask of the run. Asks for missing
// credentials, prints the settings banner and runs the synchroniser; cacert,
// when given, names the certificate authorities to trust instead of the
// system's, and proxy the proxy that every request goes through. Ends early
// by throwing console::RunEnd or console::Aborted.
void main(input::InputFile& csv, std::optional<std::string> logfile, std::string server,
          std::optional<std::string> password, std::optional<std::string> user,
          std::optional<std::string> token, bool verbose, std::string prefix,
          std::optional<std::string> cacert = std::nullopt,
          std::optional<std::string> proxy = std::nullopt, sync::RunChoices choices = {});

}  // namespace orvelle::cli
