#pragma once

#include <string>
#include <string_view>

namespace orvelle::util {

// A UAT token as the banner and the trace show it: its first characters,
// 10 of them but never more than a third of the token, and "...". A byte
// that is not part of a UTF-8 character counts as one character, so however
// the token is made, no more of it shows.
std::string shorten_token(std::string_view token);

}  // namespace orvelle::util
