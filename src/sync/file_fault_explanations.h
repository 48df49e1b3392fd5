#pragma once

#include <optional>
#include <string>
#include <vector>

#include "input/input_file.h"

// What a dry run adds to the message of a fault of the file itself, since
// the dry run is where an operator goes to find out: why the file could not
// be read as it is, in words that someone with a spreadsheet can act on.
// Each writes plain lines to standard output, or nothing when it finds
// nothing more to say.
namespace orvelle::sync {

// The input could not be read as a CSV file at all. first_line: the first
// line, when it was read (its delimiter could not be decided).
void explain_unreadable_start(input::InputFile& file, const std::optional<std::string>& first_line);

// The header lacks a mandatory column; names are the names it has.
void explain_missing_columns(const std::vector<std::string>& names);

// The input holds bytes that are not UTF-8: where the first of them is.
void explain_not_utf8(input::InputFile& file);

}  // namespace orvelle::sync
