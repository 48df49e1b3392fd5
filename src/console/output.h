#pragma once

#include <string_view>

// Every line for standard output passes here, so that a progress bar drawn
// on standard error can step aside: it is cleared before the line and drawn
// again after it, and lines never tear.
namespace orvelle::console {

// Something drawn in place on the terminal, such as the progress bar.
class Overlay {
 public:
  virtual ~Overlay() = default;
  virtual void clear() = 0;
  virtual void redraw() = 0;
};

// At most one overlay is shown at a time; nullptr removes it.
void set_overlay(Overlay* overlay);

// Writes text and a line break to standard output and flushes at once.
// When the write fails, says so on standard error and throws
// RunEnd{exit_status::fault} (unless an exception is already on its way);
// from then on nothing more is written and output_lost() holds.
void write_line(std::string_view text);
// Writes text without a line break (a question) and flushes; fails as
// write_line does.
void write_text(std::string_view text);
// Writes text and a line break to standard error, the progress bar stepping
// aside as for write_line.
void write_error_line(std::string_view text);
// Whether a write to standard output has failed.
bool output_lost();

}  // namespace orvelle::console
