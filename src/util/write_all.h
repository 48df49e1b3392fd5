#pragma once

#include <string_view>

namespace orvelle::util {

// Writes all of bytes to fd, going on after interrupted and partial writes.
// Returns false when a write fails; errno then says why.
bool write_all(int fd, std::string_view bytes);

}  // namespace orvelle::util
