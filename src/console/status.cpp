#include "console/status.h"

#include <unistd.h>

#include <string>

#include "console/output.h"
#include "console/terminal.h"
#include "util/display_text.h"

namespace orvelle::console {
namespace {

bool g_quiet = false;

// A message is one line. Line breaks at its end are the caller's own (the
// banner heading ends in one) and stay; every other control character came
// in with a value and is shown escaped.
std::string shown_message(std::string_view msg) {
  std::size_t end = msg.size();
  while (end > 0 && msg[end - 1] == '\n') --end;
  std::string shown = util::escape_for_display(msg.substr(0, end));
  shown.append(msg.substr(end));
  return shown;
}

void print_status(std::string_view msg, std::string_view colour) {
  const std::string shown = shown_message(msg);
  if (!use_colour(STDOUT_FILENO)) {
    write_line(shown);
    return;
  }
  std::string line;
  line.reserve(shown.size() + 16);
  line.append(colour).append(shown).append("\x1b[0m");
  write_line(line);
}

}  // namespace

void print_success(std::string_view msg) { print_status(msg, "\x1b[32m"); }
void print_error(std::string_view msg) { print_status(msg, "\x1b[31m"); }

void set_quiet(bool quiet) { g_quiet = quiet; }
bool quiet() { return g_quiet; }

void print_row_error(std::string_view msg) {
  if (!g_quiet) print_error(msg);
}

void write_row_line(std::string_view text) {
  if (!g_quiet) write_line(text);
}

}  // namespace orvelle::console
