#pragma once

// What a standard stream is connected to.
namespace orvelle::console {

// A terminal that understands cursor control: isatty and TERM is not "dumb".
bool is_smart_terminal(int fd);
// Colour on a smart terminal, unless NO_COLOR is set.
bool use_colour(int fd);
// Columns of the terminal on fd, or 80 when it cannot be told.
int terminal_width(int fd);

}  // namespace orvelle::console
