#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// How a text from outside the command (a value of the input, an answer of
// the service, a path typed by the user) is shown on the terminal, so that
// it can neither move the cursor, clear the screen or forge a line, nor
// flood the terminal. The log and the requests always keep the real text.
namespace orvelle::util {

// Values longer than this many characters are shortened in messages.
inline constexpr std::size_t SHOWN_VALUE_CHARACTERS = 200;

// The text with every control character written as an escape: "\t", "\n"
// and "\r", other C0 characters and DEL as "\x1b" and so on, the C1
// characters U+0080 to U+009F as "\u009b", the invisible format characters
// that reorder or hide text (U+200B to U+200F, U+202A to U+202E, U+2066 to
// U+2069 and U+FEFF) as "\u202e" and so on, and every byte that is not part
// of a UTF-8 character as "\xNN", so that no byte reaches the terminal that
// it could take for a control sequence, and no character turns the text
// around it back to front or hides in it. Everything else, the backslash
// included, stands for itself: a text without control characters, format
// characters and invalid bytes comes back unchanged. The result holds none
// of them, so escaping it again changes nothing.
std::string escape_for_display(std::string_view text);

// The text whole when it has at most max_characters characters; otherwise
// its first max_characters characters followed by "…(N bytes)", N being the
// size of the whole text. A byte that is not part of a UTF-8 character
// counts as one character.
std::string shorten_for_display(std::string_view text,
                                std::size_t max_characters = SHOWN_VALUE_CHARACTERS);

// A value as messages and traces quote it: shortened, then escaped.
std::string display_value(std::string_view text);

}  // namespace orvelle::util
