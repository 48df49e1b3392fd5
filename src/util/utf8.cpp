#include "util/utf8.h"

#include <cstdint>
#include <cstring>

namespace orvelle::util {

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
      const unsigned char lead = bytes[i];
      sequence_start = i;
      ++i;
      if (lead < 0x80) continue;
      next_low_ = 0x80;
      next_high_ = 0xBF;
      if (lead >= 0xC2 && lead <= 0xDF) {
        pending_ = 1;
      } else if (lead >= 0xE0 && lead <= 0xEF) {
        pending_ = 2;
        if (lead == 0xE0) next_low_ = 0xA0;
        if (lead == 0xED) next_high_ = 0x9F;
      } else if (lead >= 0xF0 && lead <= 0xF4) {
        pending_ = 3;
        if (lead == 0xF0) next_low_ = 0x90;
        if (lead == 0xF4) next_high_ = 0x8F;
      } else {
        return sequence_start;
      }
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
