#include "console/prompt.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "console/interrupt.h"
#include "console/output.h"
#include "console/question_output.h"
#include "console/run_end.h"
#include "console/terminal_echo.h"

namespace orvelle::console {
namespace {

// Waits for input in short slices so that an interrupt arriving just before
// a blocking read is still noticed.
bool wait_readable() {
  pollfd input{STDIN_FILENO, POLLIN, 0};
  for (;;) {
    throw_if_interrupted();
    const int ready = poll(&input, 1, 100);
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
}

// Reads one line byte by byte, so nothing past the line is taken from a
// shared standard input. Returns false at the end of input with nothing read.
bool read_line(std::string& line) {
  line.clear();
  for (;;) {
    if (!wait_readable()) return !line.empty();
    char c = 0;
    const ssize_t n = read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return !line.empty();
    if (c == '\n') return true;
    line.push_back(c);
  }
}

// Echo off for one hidden answer; the user's Enter was not echoed either,
// so the line is ended for it.
class HiddenAnswer {
 public:
  HiddenAnswer() : echo_off_(STDIN_FILENO) {}
  ~HiddenAnswer() {
    if (!echo_off_.active()) return;
    echo_off_.restore();
    write_question_text("\n");
  }
  HiddenAnswer(const HiddenAnswer&) = delete;
  HiddenAnswer& operator=(const HiddenAnswer&) = delete;

 private:
  EchoOff echo_off_;
};

std::string ask_until_answered(std::string_view question, bool hidden,
                               std::string_view unanswered) {
  std::string prompt(question);
  prompt.append(": ");
  std::string answer;
  for (;;) {
    bool got = false;
    if (hidden) {
      // Echo goes off before the question shows, so nothing typed once it
      // is there can be echoed or dropped by the switch.
      HiddenAnswer hidden_answer;
      write_question_text(prompt);
      got = read_line(answer);
    } else {
      write_question_text(prompt);
      got = read_line(answer);
    }
    if (!got) {
      if (!unanswered.empty() && !questions_reach_a_terminal()) write_error_line(unanswered);
      throw Aborted{};
    }
    if (!answer.empty()) return answer;
  }
}

}  // namespace

std::string ask(std::string_view question, std::string_view unanswered) {
  return ask_until_answered(question, false, unanswered);
}

std::string ask_hidden(std::string_view question, std::string_view unanswered) {
  return ask_until_answered(question, true, unanswered);
}

}  // namespace orvelle::console
