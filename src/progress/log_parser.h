#pragma once

#include <optional>
#include <string_view>

#include "progress/log_data.h"

namespace orvelle::progress {

// Reads the text of a progress log. Returns nothing when the log is
// unreadable: not valid JSON (empty, spaces only, malformed, cut off, text
// after the value), not valid UTF-8, beginning with a byte-order mark,
// nested deeper than 512 levels, or not an object whose "posted_skus" member
// is an array. Numbers keep their exact text; of a member name given twice
// in one object, the last value is kept in the place of the first.
std::optional<LogData> parse_log_text(std::string_view text);

}  // namespace orvelle::progress
