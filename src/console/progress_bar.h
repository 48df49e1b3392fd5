#pragma once

#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "console/output.h"

// A progress bar over a known number of steps, drawn in place on standard
// error while that is a terminal, unless --quiet.
namespace orvelle::console {

// The bar's line for a terminal of `width` columns: label, percent, bar,
// done/total, elapsed and remaining time, rate. Never longer than width:
// on narrow terminals the rate goes first, then the times, the bar, the
// count and the percent; the label is cut last. done beyond total counts as
// total; a total of 0 shows as complete.
std::string render_bar(std::string_view label, std::size_t done, std::size_t total,
                       std::chrono::steady_clock::duration elapsed, int width);

struct ProgressBarOptions {
  // Where the bar is drawn; nothing is written unless it is a smart terminal.
  int fd = STDERR_FILENO;
  std::function<std::chrono::steady_clock::time_point()> now = [] {
    return std::chrono::steady_clock::now();
  };
  // Steps closer together than this are counted but not drawn.
  std::chrono::milliseconds redraw_interval{100};
};

// Shown from construction to finish(). While shown it is the console's
// overlay: every line written through write_line clears it first and draws
// it again below the line, so lines never tear. Lines written while it is
// shown should be whole lines. Only one bar may be shown at a time.
class ProgressBar final : public Overlay {
 public:
  ProgressBar(std::string label, std::size_t total, ProgressBarOptions options = {});
  // Finishes the bar, also while an exception unwinds.
  ~ProgressBar() override;
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  // One more step done; redrawn when the last drawing is old enough.
  void advance();
  // Draws the final state and moves to a fresh line. Later calls do nothing.
  void finish();

  std::size_t done() const { return done_; }

  void clear() override;
  void redraw() override;

 private:
  void draw();

  std::string label_;
  std::size_t total_;
  std::size_t done_ = 0;
  ProgressBarOptions options_;
  bool shown_;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_draw_;
};

}  // namespace orvelle::console
