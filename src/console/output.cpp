#include "console/output.h"

#include <cstdio>
#include <string>

namespace orvelle::console {
namespace {

Overlay* g_overlay = nullptr;

void write_raw(std::string_view text) {
  if (g_overlay != nullptr) g_overlay->clear();
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
  if (g_overlay != nullptr) g_overlay->redraw();
}

}  // namespace

void set_overlay(Overlay* overlay) { g_overlay = overlay; }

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
