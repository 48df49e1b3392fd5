#pragma once

#include <cstddef>
#include <string_view>

// UTF-8 as this command reads it: well-formed sequences only, so no overlong
// forms, no surrogates and no code points past U+10FFFF. The validator and
// the decoder below share one reading of lead bytes and agree on every
// input.
namespace orvelle::util {

// Stands for bytes that are not UTF-8.
inline constexpr char32_t REPLACEMENT_CHARACTER = 0xFFFD;

struct DecodedCharacter {
  char32_t code;
  // Bytes taken, 1 to 4.
  std::size_t length;
};

// Decodes the character at text[at], which must be inside text. A byte that
// does not begin a well-formed sequence (a continuation byte, a lead byte
// without its continuation bytes, C0, C1, F5 to FF) is decoded alone as
// REPLACEMENT_CHARACTER with length 1.
DecodedCharacter decode_utf8(std::string_view text, std::size_t at);

// Checks that a byte stream is UTF-8, chunk by chunk, so that a character
// may be split between two reads.
class Utf8Validator {
 public:
  // Checks the next chunk of the stream. Returns how many leading bytes of
  // it are known good: chunk.size() when nothing is wrong so far, otherwise
  // the index where the first bad sequence starts, or 0 when that sequence
  // began in an earlier chunk. After a bad sequence the validator must be
  // reset before it is used again.
  std::size_t check(std::string_view chunk);
  // True when the stream so far ends on a whole character.
  bool complete() const { return pending_ == 0; }
  void reset() { *this = Utf8Validator{}; }

 private:
  // Continuation bytes still expected, and the range allowed for the next
  // one.
  int pending_ = 0;
  unsigned char next_low_ = 0x80;
  unsigned char next_high_ = 0xBF;
};

}  // namespace orvelle::util
