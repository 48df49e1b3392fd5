#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "input/input_file.h"

// How the input CSV file is written, decided from its first line alone.
namespace orvelle::input {

struct Dialect {
  char delimiter = ',';
  char quote = '"';
  // Spaces (not tabs) at the start of a value are dropped.
  bool skip_leading_spaces = false;

  bool operator==(const Dialect&) const = default;
};

// The dialect of a first line (without its line break), with the comma and
// the semicolon as the only delimiters. A line with quoted names next to
// delimiters sets the quote character from them; any other line uses the
// double quote. Inside a quoted part two quote characters in a row always
// stand for one, as every spreadsheet writes them, so that is no setting.
// Empty when no delimiter can be decided.
std::optional<Dialect> detect_dialect(std::string_view first_line);

// The leading part of the input that is checked for UTF-8 before anything
// else is read; the first line is checked whole even when it is longer.
inline constexpr std::size_t LEADING_BLOCK_SIZE = 64 * 1024;
// The longest first line that is read for detection.
inline constexpr std::size_t MAX_FIRST_LINE_SIZE = 1024 * 1024;

// Reads the input from its current position up to the first line break (CR
// or LF) and returns that line without it. Throws std::runtime_error when
// the bytes read (at least the leading block) are not UTF-8, when the line
// is longer than MAX_FIRST_LINE_SIZE, or when the input cannot be read.
// Leaves the input position somewhere after the line.
std::string read_first_line(InputFile& input);

}  // namespace orvelle::input
