#pragma once

#include <optional>
#include <string>

namespace orvelle::util {

// Overwrites every byte of text's buffer, also those past its end that a
// move or a shorter value left behind, and leaves it empty. For secrets: the
// writes are not optimised away.
void wipe(std::string& text);
// The same for a value that may be absent; it is absent afterwards.
void wipe(std::optional<std::string>& text);

}  // namespace orvelle::util
