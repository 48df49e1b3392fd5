#include "console/question_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "console/output.h"
#include "util/write_all.h"

namespace orvelle::console {
namespace {

int open_for_questions(const char* path) {
  if (path == nullptr) return -1;
  // O_NOCTTY: showing a question must not make a terminal the controlling
  // one of a process that has none.
  return ::open(path, O_WRONLY | O_NOCTTY | O_CLOEXEC);
}

// The terminal that questions go to, or -1 for standard output. Decided
// once: where the first question went, the others follow.
int question_terminal() {
  static const int fd = [] {
    if (isatty(STDOUT_FILENO) != 0) return -1;
    if (isatty(STDIN_FILENO) != 0) {
      const int own = open_for_questions(ttyname(STDIN_FILENO));
      if (own >= 0) return own;
    }
    return open_for_questions("/dev/tty");
  }();
  return fd;
}

}  // namespace

void write_question_text(std::string_view text) {
  const int fd = question_terminal();
  if (fd < 0) {
    write_text(text);
    return;
  }
  // A terminal gone away is not worth ending the run for: the answer is
  // read from standard input all the same.
  util::write_all(fd, text);
}

bool questions_reach_a_terminal() { return isatty(STDOUT_FILENO) != 0 || question_terminal() >= 0; }

void write_question_line(std::string_view text) {
  std::string line(text);
  line.push_back('\n');
  write_question_text(line);
}

void show_answered_question(std::string_view question, std::string_view answer) {
  std::string line(question);
  line.append(": ").append(answer).push_back('\n');
  write_question_text(line);
}

}  // namespace orvelle::console
