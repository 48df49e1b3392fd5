/*
 * Queries the descriptor and the environment anew on every call, keeping no state between calls.
 */
#include "console/terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace orvelle::console {

bool is_smart_terminal(int fd) {
  if (isatty(fd) == 0) return false;
  const char* term = std::getenv("TERM");
  return term == nullptr || std::strcmp(term, "dumb") != 0;
}

bool use_colour(int fd) {
  const char* no_colour = std::getenv("NO_COLOR");
  // An empty NO_COLOR counts as unset.
  return is_smart_terminal(fd) && (no_colour == nullptr || *no_colour == '\0');
}

int terminal_width(int fd) {
  winsize size{};
  // A reported width of zero also falls through to 80.
  if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

}  // namespace orvelle::console
