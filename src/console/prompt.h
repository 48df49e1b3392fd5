#pragma once

#include <string>
#include <string_view>

// Questions where question_output.h shows them (standard output, or the
// terminal when that is redirected), answers from standard input. Each question is
// shown as its text followed by ": " and asked again until the answer is not
// empty. Throws Aborted on an interrupt or when standard input ends first.
// When it ends with no terminal at hand, nobody could have answered: the
// line unanswered, which names what would have answered instead, goes to
// standard error first.
namespace orvelle::console {

std::string ask(std::string_view question, std::string_view unanswered = {});
// Like ask, with the typed characters hidden while standard input is a
// terminal; no confirmation is asked.
std::string ask_hidden(std::string_view question, std::string_view unanswered = {});

}  // namespace orvelle::console
