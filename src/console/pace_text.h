#pragma once

#include <cstddef>
#include <string>

// How the bar and the --stats lines show a pace.
namespace orvelle::console {

// A span as "mm:ss", or "h:mm:ss" from an hour on.
std::string clock_text(double span_seconds);
// done steps in seconds as a rate ("12.5/s"), or as the time each takes
// when that is under one a second ("2.5s each"); "?/s" before the first.
std::string rate_text(std::size_t done, double seconds);

}  // namespace orvelle::console
