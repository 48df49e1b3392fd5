#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The service's own words in an error answer.
namespace orvelle::service {

// The longest message taken from an answer, in bytes.
inline constexpr std::size_t MAX_ANSWER_MESSAGE_SIZE = 300;

// The text of the "detail" member of a JSON object body, as the service
// explains an error ({"detail": "Not found."}), cut to
// MAX_ANSWER_MESSAGE_SIZE bytes at a character boundary; empty when the
// body holds no such text.
std::string answer_message(std::string_view body);

}  // namespace orvelle::service
