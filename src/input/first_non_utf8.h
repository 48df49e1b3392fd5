#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "input/input_file.h"

// Where an input stops being UTF-8, told so that the user can find the
// place in an editor.
namespace orvelle::input {

struct NonUtf8Byte {
  // 1 for the first line; CR LF, CR and LF each end a line.
  std::size_t line;
  // How many bytes of the file come before it, a byte-order mark included.
  std::uint64_t offset;
  unsigned char byte;
};

// Reads the input from its very start and returns the first byte that does
// not begin a well-formed UTF-8 character (one cut off by the end of the
// input included); nothing when the whole input is UTF-8. Leaves the input
// position anywhere. Throws std::runtime_error when the input cannot be
// read or moved back, and ReadCancelled when cancel_requested, asked before
// every read, says so.
std::optional<NonUtf8Byte> find_first_non_utf8(InputFile& input,
                                               const std::function<bool()>& cancel_requested);

}  // namespace orvelle::input
