/*
 * Escapes what a terminal could act on and copies the rest. printable walks the bytes once and
 * offers each one from 0x80 up to sequence_length, which answers with a length to copy or 0. On 0
 * append_hex escapes that single byte and the walk resumes at the next, so a valid character after
 * a broken sequence is still kept.
 */
#include "sandbox/terminal_text.h"

namespace orvelle::sandbox {
namespace {

// The unsigned type keeps both indexes within 0 to 15; a negative char would shift to a negative
// one.
void append_hex(std::string& out, unsigned char byte) {
  static constexpr char HEX_DIGITS[] = "0123456789abcdef";
  out += "\\x";
  out.push_back(HEX_DIGITS[byte >> 4]);
  out.push_back(HEX_DIGITS[byte & 0xf]);
}

bool is_continuation(unsigned char byte) { return (byte & 0xc0) == 0x80; }

// The length of the valid UTF-8 sequence at the start of text, or 0.
std::size_t sequence_length(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text[0]);
  std::size_t length = 0;
  char32_t code_point = 0;
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
    code_point = lead & 0x1f;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    code_point = lead & 0x0f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    code_point = lead & 0x07;
  } else {
    return 0;
  }
  // Must come before the loop, since string_view does not check its indexes: "\xe2\x82" at the end
  // of the text wants three bytes and has two.
  if (text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (!is_continuation(byte)) return 0;
    code_point = (code_point << 6) | (byte & 0x3f);
  }
  // Overlong forms, surrogates and code points past U+10FFFF are not valid.
  const char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
  // The table is indexed by length. e0 80 80 decodes to 0, below 0x800; ed a0 80 gives 0xd800; f4
  // 90 80 80 gives 0x110000.
  if (code_point < smallest[length] || (code_point >= 0xd800 && code_point <= 0xdfff) ||
      code_point > 0x10ffff) {
    return 0;
  }
  // C1 controls are shown escaped like invalid bytes.
  if (code_point >= 0x80 && code_point <= 0x9f) return 0;
  return length;
}

}  // namespace

std::string printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x20 && byte < 0x7f) {
      out.push_back(text[i++]);
    } else if (byte == '\r') {
      out += "\\r";
      ++i;
    } else if (byte == '\n') {
      out += "\\n";
      ++i;
    } else if (byte == '\t') {
      out += "\\t";
      ++i;
    } else if (const std::size_t length = byte >= 0x80 ? sequence_length(text.substr(i)) : 0) {
      out.append(text.substr(i, length));
      i += length;
    } else {
      append_hex(out, byte);
      ++i;
    }
  }
  return out;
}

}  // namespace orvelle::sandbox
