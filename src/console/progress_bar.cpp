/*
 * Lays out a progress line to fit the terminal width and keeps it in place on one terminal row. A
 * shown bar registers itself as the console's overlay, so other output clears and redraws it
 * through clear() and redraw(). Steps are counted at each advance() but drawn only at intervals,
 * and finish() draws the last state and gives up the overlay.
 */
#include "console/progress_bar.h"

#include <algorithm>
#include <cstdio>

#include "console/pace_text.h"
#include "console/status.h"
#include "console/terminal.h"
#include "util/write_all.h"

namespace orvelle::console {
namespace {

constexpr std::size_t MIN_BAR_CELLS = 10;
constexpr std::size_t MAX_BAR_CELLS = 40;

// With 25 of 100 steps done in 10 seconds, the estimate is 10 * 75 / 25, so 00:30 left.
std::string times_text(std::size_t done, std::size_t total, double seconds) {
  std::string text = clock_text(seconds) + " elapsed, ";
  if (done >= total) {
    text += "00:00";
  } else if (done == 0) {
    text += "?";
  } else {
    // The remaining steps are taken to go at the average pace so far.
    text += clock_text(seconds * static_cast<double>(total - done) / static_cast<double>(done));
  }
  return text + " left";
}

// Needs done no larger than total, or the subtraction below would wrap; render_bar clamps it
// first. Division rounds down, so 1 of 3 fills 13 of 40 cells.
std::string bar_cells(std::size_t done, std::size_t total, std::size_t cells) {
  const std::size_t filled = total == 0 ? cells : cells * done / total;
  return std::string(filled, '#') + std::string(cells - filled, '.');
}

}  // namespace

std::string render_bar(std::string_view label, std::size_t done, std::size_t total,
                       std::chrono::steady_clock::duration elapsed, int width) {
  if (width <= 0) return {};
  const auto columns = static_cast<std::size_t>(width);
  done = std::min(done, total);
  const std::size_t percent = total == 0 ? 100 : done * 100 / total;

  char percent_text[8];
  std::snprintf(percent_text, sizeof percent_text, "%3zu%%", percent);
  const std::string head = std::string(label) + " " + percent_text;
  const std::string count = std::to_string(done) + "/" + std::to_string(total);
  const double seconds = std::chrono::duration<double>(elapsed).count();
  const std::string tails[] = {
      " " + count + "  " + times_text(done, total, seconds) + "  " + rate_text(done, seconds),
      " " + count + "  " + times_text(done, total, seconds),
      " " + count,
  };

  // " [" and "]" around the cells.
  constexpr std::size_t bar_frame = 3;
  // The fullest tail that leaves room for MIN_BAR_CELLS wins. For the label "Upload" at 5/10, head
  // is 11 wide and the bare count 5, so a bar needs at least 11 + 3 + 5 + 10 = 29 columns.
  for (const std::string& tail : tails) {
    const std::size_t fixed = head.size() + bar_frame + tail.size();
    if (fixed + MIN_BAR_CELLS > columns) continue;
    const std::size_t cells = std::min(columns - fixed, MAX_BAR_CELLS);
    return head + " [" + bar_cells(done, total, cells) + "]" + tail;
  }
  for (const std::string& line : {head + tails[2], head}) {
    if (line.size() <= columns) return line;
  }
  return std::string(label.substr(0, columns));
}

// The initializers read options_, since the parameter has been moved from by then.
ProgressBar::ProgressBar(std::string label, std::size_t total, ProgressBarOptions options)
    : label_(std::move(label)),
      total_(total),
      options_(std::move(options)),
      // --quiet: no bar either.
      shown_(!quiet() && is_smart_terminal(options_.fd)),
      start_(options_.now()) {
  if (!shown_) return;
  set_overlay(this);
  draw();
}

ProgressBar::~ProgressBar() {
  try {
    finish();
  } catch (...) {
    // Nothing may leave a destructor; the terminal line is cosmetic.
  }
}

void ProgressBar::advance() {
  if (done_ < total_) ++done_;
  if (!shown_) return;
  if (options_.now() - last_draw_ >= options_.redraw_interval) draw();
}

void ProgressBar::finish() {
  if (!shown_) return;
  // Cleared first, so that the destructor's call after an explicit finish() returns at once. The
  // overlay goes before the last drawing, leaving the console no pointer to a bar about to be
  // destroyed.
  shown_ = false;
  set_overlay(nullptr);
  // The last step may have come too soon after a drawing to be shown.
  const std::string line =
      "\r" +
      render_bar(label_, done_, total_, options_.now() - start_, terminal_width(options_.fd) - 1) +
      "\x1b[K\n";
  util::write_all(options_.fd, line);
  drawn_ = false;
}

void ProgressBar::clear() {
  if (!drawn_) return;
  util::write_all(options_.fd, "\r\x1b[K");
  drawn_ = false;
}

void ProgressBar::redraw() {
  if (shown_) draw();
}

void ProgressBar::draw() {
  last_draw_ = options_.now();
  // One column is left free: some terminals wrap when the last one is written.
  const std::string line =
      "\r" +
      render_bar(label_, done_, total_, last_draw_ - start_, terminal_width(options_.fd) - 1) +
      "\x1b[K";
  // Holds the result of the write, so clear() erases the line only after a drawing that succeeded.
  drawn_ = util::write_all(options_.fd, line);
}

}  // namespace orvelle::console
