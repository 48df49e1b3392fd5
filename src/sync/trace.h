#pragma once

#include <chrono>
#include <string>

// The verbose trace's time text.
namespace orvelle::sync {

// "HH:MM:SS.ffffff" from a local time of day; the fraction is left out when
// the microseconds are zero.
std::string format_time_of_day(int hours, int minutes, int seconds, int microseconds);

// The local time of day of a point in time, formatted as above.
std::string local_time_text(std::chrono::system_clock::time_point when);

}  // namespace orvelle::sync
