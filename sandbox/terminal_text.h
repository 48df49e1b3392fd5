#pragma once

#include <string>
#include <string_view>

// Text from clients on the sandbox's terminal.
namespace orvelle::sandbox {

// The text with every control character shown escaped, so that a request
// cannot move the cursor, recolour or forge lines: "\r", "\n", "\t" by name,
// other bytes below 0x20 and 0x7f as "\x1b" and the like; a C1 control
// (U+0080 to U+009F) and a byte that is not part of valid UTF-8 as "\xHH"
// for each of its bytes. Everything else is kept as it is.
std::string printable(std::string_view text);

}  // namespace orvelle::sandbox
