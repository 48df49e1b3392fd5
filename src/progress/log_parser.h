#pragma once

#include <optional>
#include <string_view>

#include "progress/log_data.h"

namespace orvelle::progress {

// Reads the text of a progress log. Returns nothing when the log is
// unreadable: not valid JSON (empty, spaces only, malformed, cut off, text
// after the value), not valid UTF-8, beginning with a byte-order mark,
// holding a NUL byte anywhere but in a run at its end, nested deeper than
// 512 levels, or not an object whose "posted_skus" member is an array.
// NUL bytes at the end are ignored. Numbers keep their exact text; of a
// member name given twice in one object, the last value is kept in the
// place of the first.
std::optional<LogData> parse_log_text(std::string_view text);

// Reads a log that was cut short, as a crash of the machine in the middle
// of a write leaves it: text that is valid up to its end (NUL bytes at the
// end aside) and ends after the "posted_skus" array has begun. Returns what
// was complete before the cut: every element of the array and every member
// whose value ends before it. Returns nothing for a text that parse_log_text
// reads and for every other unreadable text.
std::optional<LogData> recover_cut_log_text(std::string_view text);

}  // namespace orvelle::progress
