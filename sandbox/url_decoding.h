#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Reading request targets the way the product service does.
namespace orvelle::sandbox {

// Decodes %XX escapes (a "%" without two hex digits stays as it is) and,
// when plus_is_space, "+" as a space, as query strings have it.
std::string percent_decode(std::string_view text, bool plus_is_space);

// The decoded name=value pairs of a query string (the text after "?").
std::vector<std::pair<std::string, std::string>> parse_query(std::string_view query);

// Percent-encodes everything but letters, digits, "-", "_", "~" and ".", so
// the result is safe as one file name; "." and ".." are encoded whole.
std::string file_name_safe(std::string_view text);

}  // namespace orvelle::sandbox
