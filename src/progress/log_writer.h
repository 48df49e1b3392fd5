#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "progress/log_data.h"
#include "progress/log_value.h"
#include "progress/posted_skus.h"

// The progress log's written form: one line of plain ASCII JSON with ", "
// between elements and members, ": " after member names and no other space
// outside texts. Texts escape the quotation mark, the backslash, \b \f \n \r
// \t, every other control character, DEL and every non-ASCII character (as
// \u with lower-case hex digits, a UTF-16 surrogate pair beyond U+FFFF).
namespace orvelle::progress {

// Appends text in double quotes. text is UTF-8; a byte that is not part of
// a valid UTF-8 sequence is written as U+FFFD, so the result stays JSON.
void append_json_text(std::string& out, std::string_view text);
void append_json_value(std::string& out, const LogValue& value);

// The whole log, for example {"posted_skus": []} for a fresh one.
std::string log_text(const LogData& log);
// The same handed to sink in pieces of about kLogTextPiece bytes, so that a
// log of millions of SKUs is never whole in memory; and its size.
inline constexpr std::size_t kLogTextPiece = std::size_t{1} << 20;
void write_log_text(const LogData& log, const std::function<void(std::string_view)>& sink);
std::uint64_t log_text_size(const LogData& log);

// An element of "posted_skus" with the ", " before it unless it is the first:
// what the array's text grows by when that element is appended.
void append_posted_element(std::string& out, PostedSkus::Element element, bool first);
// The end of log_text(log), from the bracket that closes "posted_skus" on.
// It does not change when SKUs are appended.
std::string log_text_after_posted(const LogData& log);

}  // namespace orvelle::progress
