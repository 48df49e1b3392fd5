#pragma once

#include <string_view>

// Status messages: one line each on standard output, flushed at once. On a
// terminal a success is green and an error red; elsewhere the line is exactly
// the message. Control characters in a message (from the values it quotes)
// are shown escaped, except line breaks at its very end.
namespace orvelle::console {

void print_success(std::string_view msg);
void print_error(std::string_view msg);

// --quiet: the messages about single rows that leave the run going are left
// out; those that end it, the questions and the summary stay.
void set_quiet(bool quiet);
bool quiet();
// A message about one row that does not end the run (a lookup that failed,
// a row left out): as print_error shows it, and nothing when quiet.
void print_row_error(std::string_view msg);
// A plain line about one row (what a dry run would upload): as write_line
// writes it, and nothing when quiet.
void write_row_line(std::string_view text);

}  // namespace orvelle::console
