/*
 * Builds CSV text in memory: a header of bare names, and records whose values are each put in
 * quotes, so that delimiters and line breaks inside them stay text.
 */
#include "input/csv_writer.h"

namespace orvelle::input {
namespace {

// Turns a"b into "a""b" and an empty value into "".
void append_value(std::string& out, std::string_view value) {
  out.push_back('"');
  for (const char c : value) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
}

}  // namespace

std::string csv_header_line(std::span<const std::string_view> names) {
  std::string line;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) line.push_back(',');
    line.append(names[i]);
  }
  line.push_back('\n');
  return line;
}

void append_csv_record(std::string& out, std::span<const std::string_view> values) {
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out.push_back(',');
    append_value(out, values[i]);
  }
  out.push_back('\n');
}

}  // namespace orvelle::input
