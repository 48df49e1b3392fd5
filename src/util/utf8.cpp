#include "util/utf8.h"

#include <cstdint>
#include <cstring>
#include <optional>

namespace orvelle::util {
namespace {

// What the lead byte of a sequence of two to four bytes says about it: how
// many continuation bytes follow, the range allowed for the first of them
// (narrower after E0, ED, F0 and F4, which rules out overlong forms,
// surrogates and code points past U+10FFFF), and the bits of the code point
// that it carries.
struct LeadByte {
  int continuations;
  unsigned char low;
  unsigned char high;
  char32_t bits;
};

// Nothing for ASCII and for bytes that cannot start a character.
constexpr std::optional<LeadByte> lead_byte(unsigned char byte) {
  if (byte >= 0xC2 && byte <= 0xDF)
    return LeadByte{1, 0x80, 0xBF, static_cast<char32_t>(byte & 0x1F)};
  if (byte >= 0xE0 && byte <= 0xEF) {
    return LeadByte{2, static_cast<unsigned char>(byte == 0xE0 ? 0xA0 : 0x80),
                    static_cast<unsigned char>(byte == 0xED ? 0x9F : 0xBF),
                    static_cast<char32_t>(byte & 0x0F)};
  }
  if (byte >= 0xF0 && byte <= 0xF4) {
    return LeadByte{3, static_cast<unsigned char>(byte == 0xF0 ? 0x90 : 0x80),
                    static_cast<unsigned char>(byte == 0xF4 ? 0x8F : 0xBF),
                    static_cast<char32_t>(byte & 0x07)};
  }
  return std::nullopt;
}

}  // namespace

DecodedCharacter decode_utf8(std::string_view text, std::size_t at) {
  constexpr DecodedCharacter not_utf8{REPLACEMENT_CHARACTER, 1};
  const auto first = static_cast<unsigned char>(text[at]);
  if (first < 0x80) return {first, 1};
  const std::optional<LeadByte> lead = lead_byte(first);
  if (!lead) return not_utf8;
  const auto length = static_cast<std::size_t>(lead->continuations) + 1;
  if (text.size() - at < length) return not_utf8;
  char32_t code = lead->bits;
  unsigned char low = lead->low;
  unsigned char high = lead->high;
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[at + k]);
    if (next < low || next > high) return not_utf8;
    low = 0x80;
    high = 0xBF;
    code = (code << 6) | (next & 0x3Fu);
  }
  return {code, length};
}

std::size_t Utf8Validator::check(std::string_view chunk) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(chunk.data());
  const std::size_t size = chunk.size();
  std::size_t i = 0;
  // Where the sequence in progress started; 0 stands for an earlier chunk.
  std::size_t sequence_start = 0;
  while (i < size) {
    if (pending_ == 0) {
      // Most input is ASCII: step over it eight bytes at a time.
      while (i + 8 <= size) {
        std::uint64_t word;
        std::memcpy(&word, bytes + i, sizeof word);
        if ((word & 0x8080808080808080ULL) != 0) break;
        i += 8;
      }
      if (i == size) break;
      const unsigned char first = bytes[i];
      sequence_start = i;
      ++i;
      if (first < 0x80) continue;
      const std::optional<LeadByte> lead = lead_byte(first);
      if (!lead) return sequence_start;
      pending_ = lead->continuations;
      next_low_ = lead->low;
      next_high_ = lead->high;
    } else {
      const unsigned char next = bytes[i];
      if (next < next_low_ || next > next_high_) return sequence_start;
      next_low_ = 0x80;
      next_high_ = 0xBF;
      --pending_;
      ++i;
    }
  }
  return size;
}

}  // namespace orvelle::util
