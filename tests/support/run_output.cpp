/*
 * Reduces the captured output of a run to text that a test can compare exactly, and builds one
 * expected block for such comparisons. The settings banner is cut off by looking for its rule
 * lines, and clock readings are taken from line starts by shape alone. Text that does not fit the
 * expected shape is passed through unchanged.
 */
#include "support/run_output.h"

#include <cctype>
#include <string>
#include <string_view>

namespace orvelle::test_support {
namespace {

bool is_digit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// The length of a time stamp and its space at the start of line, or 0.
std::size_t time_stamp_length(std::string_view line) {
  // Checks the bounds before reading, so a short line gives false instead of a read past its end.
  const auto digits = [&](std::size_t at, std::size_t count) {
    if (line.size() < at + count) return false;
    for (std::size_t i = at; i < at + count; ++i) {
      if (!is_digit(line[i])) return false;
    }
    return true;
  };
  if (!digits(0, 2) || line.size() < 9 || line[2] != ':' || !digits(3, 2) || line[5] != ':' ||
      !digits(6, 2)) {
    return 0;
  }
  std::size_t length = 8;
  // "12:34:56.123456 x" gives 16 with the space; "12:34:56.12 x" stays at 8, meets the dot where a
  // space must be, and gives 0.
  if (line.size() > 8 && line[8] == '.' && digits(9, 6)) length = 15;
  return line.size() > length && line[length] == ' ' ? length + 1 : 0;
}

}  // namespace

std::string after_banner(const std::string& out) {
  const std::string rule = std::string(62, '=') + "\n";
  const std::size_t first = out.find(rule);
  if (first == std::string::npos) return out;
  const std::size_t second = out.find(rule, first + rule.size());
  if (second == std::string::npos) return out;
  return out.substr(second + rule.size());
}

std::string without_time_stamps(const std::string& out) {
  std::string result;
  std::size_t start = 0;
  while (start < out.size()) {
    std::size_t end = out.find('\n', start);
    // The newline stays with its line; a last line without one runs to the end of the text.
    end = end == std::string::npos ? out.size() : end + 1;
    const std::string_view line = std::string_view(out).substr(start, end - start);
    result.append(line.substr(time_stamp_length(line)));
    start = end;
  }
  return result;
}

std::string log_file_block(int count) {
  return std::string(56, '-') + "\n LOG FILE EXISTS: products.csv.log  (" + std::to_string(count) +
         " rows already processed).\n"
         "\t r: run with existing logfile\n"
         "\t d: delete logfile and process all items\n"
         "\t x: exit\n" +
         std::string(55, '-') + "\n";
}

}  // namespace orvelle::test_support
