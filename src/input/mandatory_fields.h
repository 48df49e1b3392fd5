#pragma once

#include <array>
#include <string_view>

namespace orvelle::input {

// The columns every input must have, in the order in which they are
// checked and reported.
inline constexpr std::array<std::string_view, 2> MANDATORY_FIELDS = {"sku", "image"};

}  // namespace orvelle::input
