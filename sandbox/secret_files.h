#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The sandbox's users and tokens as the command line or files give them.
// A file keeps them out of the process list, where every user of the
// machine can read a command line.
namespace orvelle::sandbox {

struct UserSecret {
  std::string email;
  std::string password;
};

// "EMAIL:PASSWORD", split at the first ":"; nothing when there is no ":"
// or no e-mail address before it.
std::optional<UserSecret> parse_user(std::string_view text);

struct SecretLine {
  std::size_t number;  // from 1
  std::string text;
};

// The lines of a file that are not empty, without their line breaks (a
// "\r" before "\n" included). Throws std::runtime_error naming the file.
std::vector<SecretLine> read_secret_lines(const std::filesystem::path& file);

// The users of a file of "EMAIL:PASSWORD" lines. Throws std::runtime_error
// naming the file and the line at fault, never its text.
std::vector<UserSecret> read_users_file(const std::filesystem::path& file);

}  // namespace orvelle::sandbox
