#include "input/csv_writer.h"

#include <optional>

#include "input/csv_dialect.h"

namespace orvelle::input {
namespace {

// Read as the name '"" is one quote': a quoted name with doubled quotes in
// it, which is what makes the reader take doubled quotes for one.
constexpr std::string_view DOUBLED_QUOTE_NAME = R"(""""" is one quote")";

void append_value(std::string& out, std::string_view value) {
  out.push_back('"');
  for (const char c : value) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
}

// Whether a file whose first line is line has doubled quotes inside its
// quoted values read as one quote. A reader that always does so has no
// such switch in its dialect.
template <typename D>
bool reads_doubled_quotes(const std::optional<D>& dialect) {
  if constexpr (requires(const D& d) { d.doubled_quotes; }) {
    return dialect && dialect->doubled_quotes;
  } else {
    return dialect.has_value();
  }
}

void append_values(std::string& out, std::span<const std::string_view> values) {
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out.push_back(',');
    append_value(out, values[i]);
  }
}

}  // namespace

std::string csv_header_line(std::span<const std::string_view> names) {
  std::string line;
  append_values(line, names);
  if (!reads_doubled_quotes(detect_dialect(line))) {
    line.push_back(',');
    line.append(DOUBLED_QUOTE_NAME);
  }
  line.push_back('\n');
  return line;
}

void append_csv_record(std::string& out, std::span<const std::string_view> values) {
  append_values(out, values);
  out.push_back('\n');
}

}  // namespace orvelle::input
