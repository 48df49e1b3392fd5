#pragma once

#include <span>
#include <string>
#include <string_view>

// Writes CSV that this command's own reader reads back to exactly the values
// written, whatever they hold: delimiters, quotes, line feeds, leading
// spaces, non-ASCII. Every value is quoted with '"', and a quote inside is
// doubled. Lines end with a line feed.
//
// Values are taken as the reader gives them: UTF-8 without NUL, and with
// line feeds only, since the reader turns every CR and CR LF into a line
// feed.
namespace orvelle::input {

// The header line for names, line feed included: the names as they are,
// between commas. They must be plain words (no comma, quote, line break or
// leading space), at least two, so that the reader takes the line for a
// comma-delimited header that keeps leading spaces; it reads the quoted
// values of the rows under it with '"' whatever the header holds.
std::string csv_header_line(std::span<const std::string_view> names);

// Appends one record of values to out, line feed included.
void append_csv_record(std::string& out, std::span<const std::string_view> values);

}  // namespace orvelle::input
