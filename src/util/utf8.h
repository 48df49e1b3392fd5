#pragma once

#include <cstddef>
#include <string_view>

// Checks that a byte stream is UTF-8, chunk by chunk, so that a character
// may be split between two reads.
namespace orvelle::util {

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
  // one (narrower after E0, ED, F0 and F4, which rules out overlong forms,
  // surrogates and code points past U+10FFFF).
  int pending_ = 0;
  unsigned char next_low_ = 0x80;
  unsigned char next_high_ = 0xBF;
};

}  // namespace orvelle::util
