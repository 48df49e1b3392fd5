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

// The header line for names, line feed included. When the reader would not
// otherwise read doubled quotes inside values as one quote, the line gets
// one more name that holds a doubled quote, which tells it to; rows need
// no value for it.
std::string csv_header_line(std::span<const std::string_view> names);

// Appends one record of values to out, line feed included.
void append_csv_record(std::string& out, std::span<const std::string_view> values);

}  // namespace orvelle::input
