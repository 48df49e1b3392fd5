/*
 * Encodes byte by byte, with no regard to character boundaries, so a two-byte UTF-8 letter becomes
 * two escapes. Queries and path segments both go through append_percent_encoded; only the whole
 * segments "." and ".." are handled apart.
 */
#include "service/percent_encoding.h"

namespace orvelle::service {
namespace {

bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

}  // namespace

void append_percent_encoded(std::string& out, std::string_view text) {
  static constexpr char HEX_DIGITS[] = "0123456789ABCDEF";
  for (const char ch : text) {
    // Where char is signed, 0xC3 would be negative and c >> 4 a negative index; unsigned, it gives
    // "C" and "3".
    const auto c = static_cast<unsigned char>(ch);
    if (is_unreserved(c)) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(HEX_DIGITS[c >> 4]);
      out.push_back(HEX_DIGITS[c & 0x0F]);
    }
  }
}

void append_query(std::string& url, const QueryParams& params) {
  // The url passed in must not have a query yet.
  char separator = '?';
  for (const auto& [name, value] : params) {
    url.push_back(separator);
    append_percent_encoded(url, name);
    url.push_back('=');
    append_percent_encoded(url, value);
    separator = '&';
  }
}

std::string encode_path_segment(std::string_view text) {
  // "." and ".." would be read as steps through the path, not as a name.
  if (text == "." || text == "..") {
    std::string dots;
    for (std::size_t i = 0; i < text.size(); ++i) dots.append("%2E");
    return dots;
  }
  std::string segment;
  segment.reserve(text.size());
  append_percent_encoded(segment, text);
  return segment;
}

}  // namespace orvelle::service
