#pragma once

#include <string_view>

// Where questions are shown: on standard output, unless that is not a
// terminal while one is at hand (standard input is one, or the controlling
// terminal /dev/tty opens). Then on that terminal, so that a run whose
// output goes to a file still asks where the user sees it. Answers are read
// from standard input either way.
namespace orvelle::console {

// Writes text where questions are shown, at once.
void write_question_text(std::string_view text);
// A line that belongs to a question, such as its menu.
void write_question_line(std::string_view text);
// Whether questions are shown on a terminal: standard output is one, or
// one is at hand for them.
bool questions_reach_a_terminal();
// Shows a question answered ahead as if the answer had been typed:
// "question: answer" and a line break.
void show_answered_question(std::string_view question, std::string_view answer);

}  // namespace orvelle::console
