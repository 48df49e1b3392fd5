#include "util/display_text.h"

#include <algorithm>

#include "util/utf8.h"

namespace orvelle::util {
namespace {

constexpr char HEX_DIGITS[] = "0123456789abcdef";

bool is_plain_ascii(unsigned char byte) { return byte >= 0x20 && byte < 0x7F; }

// The invisible characters that change how the text around them shows: the
// zero-width ones and the left-to-right and right-to-left marks, the
// bidirectional embeddings, overrides and isolates, and the zero-width
// no-break space. Shown raw, they can make one SKU display as another.
bool is_format_character(char32_t code) {
  return (code >= 0x200B && code <= 0x200F) || (code >= 0x202A && code <= 0x202E) ||
         (code >= 0x2066 && code <= 0x2069) || code == 0xFEFF;
}

void append_hex_escape(std::string& out, std::string_view prefix, char32_t value, int digits) {
  out.append(prefix);
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
    out.push_back(HEX_DIGITS[(value >> shift) & 0xF]);
  }
}

void append_c0_escape(std::string& out, unsigned char byte) {
  switch (byte) {
    case '\t':
      out.append("\\t");
      return;
    case '\n':
      out.append("\\n");
      return;
    case '\r':
      out.append("\\r");
      return;
    default:
      append_hex_escape(out, "\\x", byte, 2);
  }
}

}  // namespace

std::string escape_for_display(std::string_view text) {
  // Most texts are printable ASCII and come back as they are.
  if (std::all_of(text.begin(), text.end(),
                  [](char c) { return is_plain_ascii(static_cast<unsigned char>(c)); })) {
    return std::string(text);
  }
  std::string out;
  out.reserve(text.size() + 8);
  std::size_t at = 0;
  while (at < text.size()) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x80) {
      if (is_plain_ascii(byte)) {
        out.push_back(static_cast<char>(byte));
      } else {
        append_c0_escape(out, byte);
      }
      ++at;
      continue;
    }
    const DecodedCharacter decoded = decode_utf8(text, at);
    if (decoded.length == 1) {
      // Not UTF-8: shown as the byte it is, which a terminal set to another
      // encoding might otherwise read as a C1 control.
      append_hex_escape(out, "\\x", byte, 2);
    } else if (decoded.code <= 0x9F || is_format_character(decoded.code)) {
      append_hex_escape(out, "\\u", decoded.code, 4);
    } else {
      out.append(text.substr(at, decoded.length));
    }
    at += decoded.length;
  }
  return out;
}

std::string shorten_for_display(std::string_view text, std::size_t max_characters) {
  // A character takes at least one byte.
  if (text.size() <= max_characters) return std::string(text);
  std::size_t end = 0;
  for (std::size_t characters = 0; characters < max_characters && end < text.size(); ++characters) {
    end += decode_utf8(text, end).length;
  }
  if (end == text.size()) return std::string(text);
  std::string shown(text.substr(0, end));
  shown.append("\xE2\x80\xA6(").append(std::to_string(text.size())).append(" bytes)");
  return shown;
}

std::string display_value(std::string_view text) {
  return escape_for_display(shorten_for_display(text));
}

}  // namespace orvelle::util
