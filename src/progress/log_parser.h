#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "progress/json_reader.h"
#include "progress/log_data.h"

namespace orvelle::progress {

// The longest text, member name or number a log holds: no value of the
// input is longer than 1 MiB, so no SKU is.
inline constexpr std::size_t kMaxLogToken = std::size_t{1} << 20;
// What a log may hold besides the texts of "posted_skus" (other members of a
// hand-edited log, elements that are not texts), counted as the bytes of
// their names, texts and numbers and one for every other value. A file with
// more is no log of this system's: reading it stops there, so that a log
// path naming some other large file costs no more than this.
inline constexpr std::size_t kMaxLogExtras = std::size_t{1} << 20;

// What the text of a log turned out to be.
struct LogTextReading {
  enum class Kind {
    log,        // a whole log
    cut_short,  // a log cut off part way (see below)
    not_a_log,  // anything else
  };
  Kind kind = Kind::not_a_log;
  // The log, or what was complete before the cut; nothing for not_a_log.
  std::optional<LogData> data;
};

// Reads the text of a progress log piece by piece, keeping no more than the
// log it finds: its SKUs go straight into LogData's PostedSkus.
//
// A whole log is valid JSON: an object whose "posted_skus" member is an
// array, UTF-8, without a byte-order mark, nested no deeper than 512 levels,
// within kMaxLogToken and kMaxLogExtras. NUL bytes at its end are ignored; a
// NUL anywhere else makes it no log. Numbers keep their exact text; of a
// member name given twice in one object, the last value is kept in the place
// of the first.
//
// A log cut short, as a crash of the machine in the middle of a write leaves
// it, is text that is valid up to its end (NUL bytes at the end aside) and
// ends after the "posted_skus" array has begun. What was complete before the
// cut is kept: every element of the array and every member whose value ends
// before it.
//
// Reading stops at the first byte that cannot belong to a log, before the
// rest of the text is asked for.
//
// size, when known, is the text's length: room for that many bytes of SKUs
// is made at once, so that the SKUs of a large log are never copied into a
// larger buffer as they come.
LogTextReading read_log_text(const TextSource& source, std::uint64_t size = 0);

// The same for a text at hand: the log when the text is a whole log.
std::optional<LogData> parse_log_text(std::string_view text);
// What was complete before the cut when the text is a log cut short;
// nothing for a whole log and for every other text.
std::optional<LogData> recover_cut_log_text(std::string_view text);

}  // namespace orvelle::progress
