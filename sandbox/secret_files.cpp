/*
 * Turns secret text into users and numbered lines. read_users_file hands each line from
 * read_secret_lines to parse_user, and the first one refused ends the read with an exception, so a
 * caller gets every user or none.
 */
#include "sandbox/secret_files.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace orvelle::sandbox {

std::optional<UserSecret> parse_user(std::string_view text) {
  const auto colon = text.find(':');
  // Only the first colon splits: "a@b:x:y" gives the password "x:y", and "a@b:" is accepted with
  // an empty one.
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  return UserSecret{std::string(text.substr(0, colon)), std::string(text.substr(colon + 1))};
}

std::vector<SecretLine> read_secret_lines(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error(file.string() + ": " + std::strerror(errno));
  std::vector<SecretLine> lines;
  std::string line;
  for (std::size_t number = 1; std::getline(in, line); ++number) {
    if (line.ends_with('\r')) line.pop_back();
    // Empty lines are dropped but still counted, so a reported number matches the file.
    if (!line.empty()) lines.push_back({number, std::move(line)});
  }
  if (in.bad()) throw std::runtime_error(file.string() + ": cannot be read");
  return lines;
}

std::vector<UserSecret> read_users_file(const std::filesystem::path& file) {
  std::vector<UserSecret> users;
  for (const SecretLine& line : read_secret_lines(file)) {
    auto user = parse_user(line.text);
    if (!user) {
      throw std::runtime_error(file.string() + ": line " + std::to_string(line.number) +
                               " is not EMAIL:PASSWORD");
    }
    users.push_back(std::move(*user));
  }
  return users;
}

}  // namespace orvelle::sandbox
