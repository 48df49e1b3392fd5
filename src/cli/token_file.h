#pragma once

#include <string>

namespace orvelle::cli {

// The longest first line a token file may have, in bytes.
inline constexpr std::size_t MAX_TOKEN_FILE_LINE = 64 * 1024;

// The token in the first line of the file at path, without its line break
// (LF or CR LF), so that a token never has to appear on the command line.
// The file may be a named pipe or another stream (`--token-file
// <(pass show token)`): its first line is waited for, and nothing past it
// is taken. Throws std::runtime_error with a reason that names the file: it
// cannot be read, its first line is empty, or it is longer than
// MAX_TOKEN_FILE_LINE. Throws console::Aborted when Ctrl-C or SIGTERM comes
// while it waits.
std::string read_token_file(const std::string& path);

}  // namespace orvelle::cli
