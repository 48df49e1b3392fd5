/*
 * Checks the bar's text at chosen widths and states, then what a bar really sends to a terminal.
 * The text tests call render_bar directly with fixed durations. The drawing tests use a clock that
 * moves only when a test sets now_, and compare the bytes read back with render_bar's own line.
 * Where console lines matter, standard output is pointed at the same terminal, so that the order
 * of lines and drawings shows.
 */
#include "console/progress_bar.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "console/output.h"
#include "support/pty.h"

namespace orvelle::console {
namespace {

using namespace std::chrono_literals;
using std::chrono::steady_clock;

std::string cells(std::size_t filled, std::size_t empty) {
  return "[" + std::string(filled, '#') + std::string(empty, '.') + "]";
}

// Widths 76, 68 and 41 are the narrowest for each form with a bar: label and percent take 22
// columns, the frame 3, the smallest bar 10, and the tail 41, 33 or 6. One column less drops the
// next part.
TEST(RenderBar, ShortensToFitEachWidth) {
  const std::string head = "Syncing 40 images  45% ";
  const std::string count = " 18/40";
  const std::string times = "  00:12 elapsed, 00:14 left";
  const std::string rate = "  1.50/s";
  const std::pair<int, std::string> cases[] = {
      {120, head + cells(18, 22) + count + times + rate},  // the bar stops growing at 40
      {80, head + cells(6, 8) + count + times + rate},
      {76, head + cells(4, 6) + count + times + rate},
      {75, head + cells(7, 10) + count + times},  // the rate goes first
      {68, head + cells(4, 6) + count + times},
      {67, head + cells(16, 20) + count},  // then the times
      {41, head + cells(4, 6) + count},
      {40, "Syncing 40 images  45% 18/40"},  // then the bar
      {28, "Syncing 40 images  45% 18/40"},
      {27, "Syncing 40 images  45%"},  // then the count
      {21, "Syncing 40 images"},       // then the percent
      {10, "Syncing 40"},              // the label is cut last
      {0, ""},
      {-1, ""},
  };
  for (const auto& [width, line] : cases) {
    EXPECT_EQ(render_bar("Syncing 40 images", 18, 40, 12s, width), line) << "width " << width;
  }
  for (int width = 0; width <= 130; ++width) {
    EXPECT_LE(render_bar("Syncing 40 images", 18, 40, 12s, width).size(),
              static_cast<std::size_t>(width));
  }
}

// One step of three in two hours leaves two at 7200 seconds each, so 4:00:00, and fills 40 * 1 / 3
// = 13 cells. Five of three counts as three, so the rate is 3.00/s and not 5.00/s.
TEST(RenderBar, ShowsEveryStateOfARun) {
  struct Case {
    const char* label;
    std::size_t done;
    std::size_t total;
    steady_clock::duration elapsed;
    std::string line;
  };
  const Case cases[] = {
      {"Syncing 3 images", 0, 3, 0s,
       "Syncing 3 images   0% " + cells(0, 40) + " 0/3  00:00 elapsed, ? left  ?/s"},
      {"Syncing 3 images", 3, 3, 90s,
       "Syncing 3 images 100% " + cells(40, 0) + " 3/3  01:30 elapsed, 00:00 left  30.0s each"},
      {"Syncing 3 images", 1, 3, 2h,
       "Syncing 3 images  33% " + cells(13, 27) +
           " 1/3  2:00:00 elapsed, 4:00:00 left  7200.0s each"},
      {"Syncing 3 images", 5, 3, 1s,
       "Syncing 3 images 100% " + cells(40, 0) + " 3/3  00:01 elapsed, 00:00 left  3.00/s"},
      {"Syncing 0 images", 0, 0, 0s,
       "Syncing 0 images 100% " + cells(40, 0) + " 0/0  00:00 elapsed, 00:00 left  ?/s"},
      {"Syncing 100 images", 50, 100, 2s,
       "Syncing 100 images  50% " + cells(20, 20) + " 50/100  00:02 elapsed, 00:02 left  25.0/s"},
      {"Syncing 1000 images", 250, 1000, 2s,
       "Syncing 1000 images  25% " + cells(10, 30) + " 250/1000  00:02 elapsed, 00:06 left  125/s"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(render_bar(c.label, c.done, c.total, c.elapsed, 120), c.line) << c.line;
  }
}

// Points standard output at another descriptor for one scope.
class StdoutTo {
 public:
  explicit StdoutTo(int fd) : saved_(dup(STDOUT_FILENO)) {
    // Text still buffered belongs to the old target, so it is flushed before the switch; the
    // destructor does the same on the way back.
    std::fflush(stdout);
    dup2(fd, STDOUT_FILENO);
  }
  ~StdoutTo() {
    std::fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
  }
  StdoutTo(const StdoutTo&) = delete;
  StdoutTo& operator=(const StdoutTo&) = delete;

 private:
  int saved_;
};

class ProgressBarTest : public ::testing::Test {
 protected:
  // Set again before each test, since one of them leaves TERM at dumb.
  void SetUp() override { setenv("TERM", "xterm", 1); }

  ProgressBarOptions options_for(int fd) {
    ProgressBarOptions options;
    options.fd = fd;
    // Captures this, so that a bar sees each change a test makes to now_.
    options.now = [this] { return now_; };
    return options;
  }
  // What the bar draws for a state, on the test terminal of 80 columns.
  static std::string drawn(std::size_t done, steady_clock::duration elapsed) {
    // 79 and not 80, as the bar leaves the last column free.
    return "\r" + render_bar("Syncing 3 images", done, 3, elapsed, 79) + "\x1b[K";
  }

  test_support::PtyPair terminal_;
  steady_clock::time_point start_ = steady_clock::now();
  steady_clock::time_point now_ = start_;
};

// With the default interval of 100 ms, the step at 50 ms is only counted, the one at 120 ms draws
// both, and the one at 130 ms comes just 10 ms after that drawing.
TEST_F(ProgressBarTest, DrawsAtMostTenTimesASecondAndFinishesOnANewLine) {
  ProgressBar bar("Syncing 3 images", 3, options_for(terminal_.terminal()));
  EXPECT_EQ(terminal_.drain(), drawn(0, 0ms));

  now_ = start_ + 50ms;
  bar.advance();
  EXPECT_EQ(terminal_.drain(), "");
  now_ = start_ + 120ms;
  bar.advance();
  EXPECT_EQ(terminal_.drain(), drawn(2, 120ms));
  now_ = start_ + 130ms;
  bar.advance();
  EXPECT_EQ(terminal_.drain(), "");

  // The last step came too soon to be drawn; finishing shows it.
  now_ = start_ + 140ms;
  bar.finish();
  EXPECT_EQ(terminal_.drain(), drawn(3, 140ms) + "\n");
  bar.advance();
  bar.finish();
  EXPECT_EQ(terminal_.drain(), "");
}

// The step is made with the clock still at the first drawing, so it is counted but not drawn. The
// console line then brings it to the screen after 10 ms, since redraw() ignores the interval.
TEST_F(ProgressBarTest, StepsAsideForEveryLineOnStandardOutput) {
  ProgressBar bar("Syncing 3 images", 3, options_for(terminal_.terminal()));
  bar.advance();
  terminal_.drain();
  now_ = start_ + 10ms;
  {
    StdoutTo redirect(terminal_.terminal());
    write_line("Could not find product with SKU A-1");
  }
  EXPECT_EQ(terminal_.drain(),
            "\r\x1b[K"
            "Could not find product with SKU A-1\n" +
                drawn(1, 10ms));
}

TEST_F(ProgressBarTest, FinishesWhileAnExceptionUnwindsAndLetsGoOfTheConsole) {
  try {
    ProgressBar bar("Syncing 3 images", 3, options_for(terminal_.terminal()));
    bar.advance();
    throw std::runtime_error("the run ends early");
  } catch (const std::runtime_error&) {
  }
  // Only the end is compared, as the output begins with the first drawing at 0 of 3.
  EXPECT_TRUE(terminal_.drain().ends_with(drawn(1, 0ms) + "\n"));

  // A line after the bar has gone is written as it is.
  {
    StdoutTo redirect(terminal_.terminal());
    write_line("Aborted!");
  }
  EXPECT_EQ(terminal_.drain(), "Aborted!\n");
}

TEST_F(ProgressBarTest, WritesNothingWhenNotOnASmartTerminal) {
  int pipe_fds[2];
  // Non-blocking, so that the read below returns -1 on an empty pipe instead of waiting. The write
  // end must stay open until then, or the read would return 0.
  ASSERT_EQ(pipe2(pipe_fds, O_NONBLOCK | O_CLOEXEC), 0);
  {
    ProgressBar bar("Syncing 3 images", 3, options_for(pipe_fds[1]));
    bar.advance();
    now_ = start_ + 1s;
    bar.advance();
    bar.finish();
    EXPECT_EQ(bar.done(), 2u);
  }
  char byte = 0;
  EXPECT_EQ(read(pipe_fds[0], &byte, 1), -1);
  close(pipe_fds[0]);
  close(pipe_fds[1]);

  // A pseudo-terminal this time, refused for its TERM alone. The line arrives with no erase before
  // it, as the bar never became the overlay.
  setenv("TERM", "dumb", 1);
  {
    ProgressBar bar("Syncing 3 images", 3, options_for(terminal_.terminal()));
    bar.advance();
    StdoutTo redirect(terminal_.terminal());
    write_line("a line");
  }
  EXPECT_EQ(terminal_.drain(), "a line\n");
}

}  // namespace
}  // namespace orvelle::console
