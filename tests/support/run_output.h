#pragma once

#include <string>

namespace orvelle::test_support {

// What a run wrote after its settings banner (which ends with the second
// rule of "="), or the whole text when it printed no banner.
std::string after_banner(const std::string& out);

// The block shown for an existing products.csv.log of count SKUs, before
// the question.
std::string log_file_block(int count);

// The text with the time stamp ("HH:MM:SS" or "HH:MM:SS.ffffff" and a
// space) removed from the start of every trace line.
std::string without_time_stamps(const std::string& out);

}  // namespace orvelle::test_support
