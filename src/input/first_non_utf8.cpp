#include "input/first_non_utf8.h"

#include <string>
#include <vector>

#include "input/csv_reader.h"
#include "util/utf8.h"

namespace orvelle::input {
namespace {

constexpr std::size_t BLOCK_SIZE = 1024 * 1024;
// A character has at most this many bytes after its first.
constexpr std::size_t MAX_CONTINUATION_BYTES = 3;

}  // namespace

std::optional<NonUtf8Byte> find_first_non_utf8(InputFile& input,
                                               const std::function<bool()>& cancel_requested) {
  input.rewind();
  std::vector<char> block(BLOCK_SIZE);
  // Bytes not decoded yet: a character may be split between two reads.
  std::string pending;
  std::uint64_t pending_offset = 0;
  std::size_t line = 1;
  bool after_cr = false;
  for (bool at_end = false; !at_end;) {
    if (cancel_requested && cancel_requested()) throw ReadCancelled{};
    const std::size_t got = input.read(block.data(), block.size());
    at_end = got == 0;
    pending.append(block.data(), got);
    // Short of the end, the last bytes wait for the rest of their character.
    const std::size_t decodable =
        at_end ? pending.size()
               : (pending.size() > MAX_CONTINUATION_BYTES ? pending.size() - MAX_CONTINUATION_BYTES
                                                          : 0);
    std::size_t at = 0;
    while (at < decodable) {
      const auto byte = static_cast<unsigned char>(pending[at]);
      if (byte < 0x80) {
        // CR LF ends one line.
        if (byte == '\r' || (byte == '\n' && !after_cr)) ++line;
        after_cr = byte == '\r';
        ++at;
        continue;
      }
      after_cr = false;
      const util::DecodedCharacter decoded = util::decode_utf8(pending, at);
      if (decoded.code == util::REPLACEMENT_CHARACTER && decoded.length == 1) {
        return NonUtf8Byte{line, pending_offset + at, byte};
      }
      at += decoded.length;
    }
    pending.erase(0, at);
    pending_offset += at;
  }
  return std::nullopt;
}

}  // namespace orvelle::input
