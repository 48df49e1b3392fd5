#include "input/csv_dialect.h"

#include <array>
#include <stdexcept>
#include <vector>

#include "util/utf8.h"

namespace orvelle::input {
namespace {

constexpr std::size_t npos = std::string_view::npos;

bool is_delimiter(char c) { return c == ',' || c == ';'; }
bool is_quote(char c) { return c == '"' || c == '\''; }

// The four pairs of a quote character and a delimiter, numbered 0 to 3.
std::size_t pair_index(char quote, char delimiter) {
  return (quote == '"' ? 0U : 2U) + (delimiter == ',' ? 0U : 1U);
}

// A quoted name found in one of the two arrangements that make a line
// quoted.
struct QuotedName {
  char quote;
  char delimiter;
  // The one space allowed between the delimiter and the name (or, for the
  // name at the start, after the delimiter that follows it).
  bool space;
};

// Finds closing quotes: the first quote character at or after a position
// that is directly followed by a given delimiter. The callers ask with
// positions that never go back, so each cursor only moves forward and the
// whole search stays linear in the length of the line, however many quotes
// are left open.
class ClosingQuoteFinder {
 public:
  explicit ClosingQuoteFinder(std::string_view line) : line_(line) {}

  std::size_t find(char quote, char delimiter, std::size_t from) {
    std::size_t& at = cursors_[pair_index(quote, delimiter)];
    if (at == npos) return npos;
    if (at < from) at = from;
    while (at + 1 < line_.size() && !(line_[at] == quote && line_[at + 1] == delimiter)) ++at;
    if (at + 1 >= line_.size()) at = npos;
    return at;
  }

 private:
  std::string_view line_;
  std::array<std::size_t, 4> cursors_{};
};

// Quoted names with the same delimiter directly before and after them, one
// space allowed after the delimiter before. A closing delimiter may open the
// next name.
std::vector<QuotedName> names_between_delimiters(std::string_view line) {
  ClosingQuoteFinder finder(line);
  std::vector<QuotedName> found;
  std::size_t i = 0;
  while (i < line.size()) {
    const char delimiter = line[i];
    if (is_delimiter(delimiter)) {
      std::size_t open = i + 1;
      const bool space = open < line.size() && line[open] == ' ';
      if (space) ++open;
      if (open < line.size() && is_quote(line[open])) {
        const std::size_t close = finder.find(line[open], delimiter, open + 1);
        if (close != npos) {
          found.push_back({line[open], delimiter, space});
          i = close + 1;
          continue;
        }
      }
    }
    ++i;
  }
  return found;
}

// A quoted name at the very start of the line, directly followed by a
// delimiter and possibly one space.
std::optional<QuotedName> name_at_start(std::string_view line) {
  if (line.empty() || !is_quote(line[0])) return std::nullopt;
  for (std::size_t close = 1; close + 1 < line.size(); ++close) {
    if (line[close] == line[0] && is_delimiter(line[close + 1])) {
      const bool space = close + 2 < line.size() && line[close + 2] == ' ';
      return QuotedName{line[0], line[close + 1], space};
    }
  }
  return std::nullopt;
}

std::optional<Dialect> quoted_dialect(std::string_view line) {
  std::vector<QuotedName> names = names_between_delimiters(line);
  if (names.empty()) {
    const std::optional<QuotedName> first = name_at_start(line);
    if (!first) return std::nullopt;
    names.push_back(*first);
  }
  // Lines that mix quote characters or delimiters follow the pair seen most
  // often, the first one seen on a tie; only that pair's names decide
  // whether spaces are skipped.
  struct PairTally {
    std::size_t count = 0;
    std::size_t first_seen = 0;
    bool all_spaced = true;
  };
  std::array<PairTally, 4> tallies{};
  for (std::size_t i = 0; i < names.size(); ++i) {
    PairTally& tally = tallies[pair_index(names[i].quote, names[i].delimiter)];
    if (tally.count++ == 0) tally.first_seen = i;
    tally.all_spaced = tally.all_spaced && names[i].space;
  }
  std::size_t chosen = 0;
  for (std::size_t pair = 1; pair < tallies.size(); ++pair) {
    const PairTally& tally = tallies[pair];
    const PairTally& best = tallies[chosen];
    if (tally.count > best.count ||
        (tally.count == best.count && tally.count > 0 && tally.first_seen < best.first_seen)) {
      chosen = pair;
    }
  }
  Dialect dialect;
  dialect.quote = chosen < 2 ? '"' : '\'';
  dialect.delimiter = chosen % 2 == 0 ? ',' : ';';
  dialect.skip_leading_spaces = tallies[chosen].all_spaced;
  return dialect;
}

std::optional<Dialect> plain_dialect(std::string_view line) {
  const bool has_comma = line.find(',') != npos;
  const bool has_semicolon = line.find(';') != npos;
  if (!has_comma && !has_semicolon) return std::nullopt;
  Dialect dialect;
  dialect.delimiter = has_comma ? ',' : ';';
  dialect.skip_leading_spaces = true;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == dialect.delimiter && (i + 1 >= line.size() || line[i + 1] != ' ')) {
      dialect.skip_leading_spaces = false;
      break;
    }
  }
  return dialect;
}

// Reads until size bytes are in or the input ends; returns the count.
std::size_t read_fully(InputFile& input, char* buffer, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    const std::size_t n = input.read(buffer + got, size - got);
    if (n == 0) break;
    got += n;
  }
  return got;
}

}  // namespace

std::optional<Dialect> detect_dialect(std::string_view first_line) {
  if (std::optional<Dialect> quoted = quoted_dialect(first_line)) return quoted;
  return plain_dialect(first_line);
}

std::string read_first_line(InputFile& input) {
  std::string data;
  util::Utf8Validator utf8;
  std::size_t line_end = npos;
  bool at_end = false;
  while (line_end == npos && !at_end) {
    if (data.size() > MAX_FIRST_LINE_SIZE) throw std::runtime_error("the first line is too long");
    const std::size_t old_size = data.size();
    data.resize(old_size + LEADING_BLOCK_SIZE);
    const std::size_t got = read_fully(input, data.data() + old_size, LEADING_BLOCK_SIZE);
    data.resize(old_size + got);
    at_end = got < LEADING_BLOCK_SIZE;
    const std::string_view block = std::string_view(data).substr(old_size);
    if (utf8.check(block) != block.size() || (at_end && !utf8.complete())) {
      throw std::runtime_error("the start of the input is not UTF-8");
    }
    line_end = data.find_first_of("\r\n", old_size);
  }
  if (line_end == npos) line_end = data.size();
  if (line_end > MAX_FIRST_LINE_SIZE) throw std::runtime_error("the first line is too long");
  data.resize(line_end);
  return data;
}

}  // namespace orvelle::input
