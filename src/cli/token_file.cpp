/*
 * Reads byte by byte up to the first LF or the end of the file, then drops one trailing CR and
 * refuses an empty result.
 */
#include "cli/token_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace orvelle::cli {
namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

std::string read_token_file(const std::string& path) {
  const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) throw std::runtime_error("could not read " + path + ": " + std::strerror(errno));
  // Only the first line is read: the file may be a pipe with more behind it.
  std::string token;
  for (;;) {
    const int c = std::getc(file.get());
    if (c == EOF) {
      if (std::ferror(file.get()) != 0) {
        throw std::runtime_error("could not read " + path + ": " + std::strerror(errno));
      }
      break;
    }
    if (c == '\n') break;
    // Checked before the byte is added, so a line of exactly 65536 bytes passes and one more byte
    // throws. A CR counts towards the limit.
    if (token.size() == MAX_TOKEN_FILE_LINE) {
      throw std::runtime_error(path + " has a first line longer than " +
                               std::to_string(MAX_TOKEN_FILE_LINE) + " bytes");
    }
    token.push_back(static_cast<char>(c));
  }
  // Runs before the empty check, so that a line of CR LF alone is refused as empty.
  if (token.ends_with('\r')) token.pop_back();
  if (token.empty()) throw std::runtime_error(path + " holds no token on its first line");
  return token;
}

}  // namespace orvelle::cli
