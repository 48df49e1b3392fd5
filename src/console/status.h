#pragma once

#include <string_view>

// Status messages: one line each on standard output, flushed at once. On a
// terminal a success is green and an error red; elsewhere the line is exactly
// the message. Control characters in a message (from the values it quotes)
// are shown escaped, except line breaks at its very end.
namespace orvelle::console {

void print_success(std::string_view msg);
void print_error(std::string_view msg);

}  // namespace orvelle::console
