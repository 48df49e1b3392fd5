#include "console/output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "console/exit_status.h"
#include "console/run_end.h"

namespace orvelle::console {
namespace {

Overlay* g_overlay = nullptr;
bool g_output_lost = false;

// Standard output is gone (a reader that left the pipe, a full disk): the
// run ends, since what it shows can no longer reach anyone, and whatever it
// uploaded after this would be done unseen. Told on standard error where it
// can be; never thrown while another exception unwinds the stack.
void lose_output(int error) {
  g_output_lost = true;
  const std::string msg =
      std::string("Could not write to standard output: ") + std::strerror(error) + "\n";
  std::fputs(msg.c_str(), stderr);
  std::fflush(stderr);
  if (std::uncaught_exceptions() == 0) throw RunEnd{exit_status::fault};
}

void write_raw(std::string_view text) {
  if (g_output_lost) return;
  if (g_overlay != nullptr) g_overlay->clear();
  errno = 0;
  const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
  if (std::fflush(stdout) != 0 || !written) {
    const int error = errno != 0 ? errno : EIO;
    std::clearerr(stdout);
    lose_output(error);
    return;
  }
  if (g_overlay != nullptr) g_overlay->redraw();
}

}  // namespace

void set_overlay(Overlay* overlay) { g_overlay = overlay; }

bool output_lost() { return g_output_lost; }

void write_line(std::string_view text) {
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text);
  line.push_back('\n');
  write_raw(line);
}

void write_text(std::string_view text) { write_raw(text); }

void write_error_line(std::string_view text) {
  if (g_overlay != nullptr) g_overlay->clear();
  std::fflush(stdout);
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  if (g_overlay != nullptr) g_overlay->redraw();
}

}  // namespace orvelle::console
