#include "console/status.h"

#include <unistd.h>

#include <string>

#include "console/output.h"
#include "console/terminal.h"

namespace orvelle::console {
namespace {

void print_status(std::string_view msg, std::string_view colour) {
  if (!use_colour(STDOUT_FILENO)) {
    write_line(msg);
    return;
  }
  std::string line;
  line.reserve(msg.size() + 16);
  line.append(colour).append(msg).append("\x1b[0m");
  write_line(line);
}

}  // namespace

void print_success(std::string_view msg) { print_status(msg, "\x1b[32m"); }
void print_error(std::string_view msg) { print_status(msg, "\x1b[31m"); }

}  // namespace orvelle::console
