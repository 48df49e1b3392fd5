/*
 * Pulls bytes from a source through a one-byte lookahead, checks them against the JSON grammar and
 * calls an event for each value, name and container edge as soon as it is read. Numbers, names and
 * texts gather in one shared buffer, which is handed to the event and cleared before the next use.
 * The parsing methods look at a byte first and step past it once it is accepted, so the piece and
 * the position in it are the state they all share. Failures anywhere unwind by exception to a
 * single catch, which turns them into the returned result. Events told before a failure are not
 * taken back.
 */
#include "progress/json_reader.h"

#include <vector>

#include "util/utf8.h"

namespace orvelle::progress {
namespace {

// Bytes are handed out as unsigned char, 0 to 255, so not even a 0xFF byte can be mistaken for the
// end.
constexpr int kEnd = -1;

// How a reading stops early; caught by read_json alone.
struct Stop {
  JsonEnd end;
};

// False for kEnd, as is is_digit, so loops that skip or collect bytes stop at the end of the text
// without a test of their own.
bool is_space(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(int c) { return c >= '0' && c <= '9'; }

int hex_value(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Expects a code point up to 0x10FFFF that is no surrogate, which read_unicode_escape ensures. For
// example, 0x20AC becomes the three bytes E2 82 AC.
void append_utf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

class Reader {
 public:
  Reader(const TextSource& source, JsonEvents& events, const JsonLimits& limits)
      : source_(source), events_(events), limits_(limits) {}

  // Catches nothing but Stop: an exception thrown by the source or by an event passes through to
  // the caller.
  JsonEnd run() {
    try {
      read_document();
      return JsonEnd::complete;
    } catch (const Stop& stop) {
      return stop.end;
    }
  }

 private:
  // The next byte, or kEnd once the source has no more.
  int peek() {
    if (at_ < piece_.size()) return static_cast<unsigned char>(piece_[at_]);
    // Asking for the next piece may invalidate the old one, so whatever is needed from piece_ must
    // be copied before peek() runs past its end.
    while (!ended_) {
      piece_ = source_();
      at_ = 0;
      if (piece_.empty()) {
        ended_ = true;
      } else {
        return static_cast<unsigned char>(piece_[0]);
      }
    }
    return kEnd;
  }

  // The next byte, taken.
  int take() {
    const int c = peek();
    if (c != kEnd) ++at_;
    return c;
  }

  // Where c stands, nothing fits: the text ended too soon, or c is wrong.
  [[noreturn]] static void fail_at(int c) {
    throw Stop{c == kEnd ? JsonEnd::cut_short : JsonEnd::invalid};
  }
  [[noreturn]] static void fail() { throw Stop{JsonEnd::invalid}; }

  void tell(bool go_on) {
    if (!go_on) fail();
  }

  int next_non_space() {
    int c = peek();
    while (is_space(c)) {
      ++at_;
      c = peek();
    }
    return c;
  }

  void read_document() {
    read_value();
    if (next_non_space() != kEnd) fail();
  }

  // A value, objects and arrays included, without recursion: open_ holds
  // whether each container open is an object.
  void read_value() {
    for (;;) {
      // Expecting a value.
      int c = next_non_space();
      bool closed = false;
      if (c == '{' || c == '[') {
        ++at_;
        // Checked before the event and the push: with max_depth 512, the 513th nested container is
        // refused without being told.
        if (open_.size() >= limits_.max_depth) fail();
        const bool object = c == '{';
        tell(object ? events_.start_object() : events_.start_array());
        open_.push_back(object);
        c = next_non_space();
        // An empty container is accepted here and nowhere else. After a comma the loop demands a
        // name or a value, so "[1,]" and "{"a":1,}" are invalid.
        if (c == (object ? '}' : ']')) {
          ++at_;
          close();
          closed = true;
        } else if (object) {
          read_key();
          continue;
        } else {
          // The first element's byte was looked at but not taken, so the next round finds it
          // again.
          continue;
        }
      }
      if (!closed) read_scalar(c);
      // After a value: the end, or what its container holds next.
      for (;;) {
        if (open_.empty()) return;
        c = next_non_space();
        const bool object = open_.back();
        if (c == ',') {
          ++at_;
          if (object) read_key();
          break;
        }
        if (c != (object ? '}' : ']')) fail_at(c);
        ++at_;
        close();
      }
    }
  }

  void close() {
    const bool object = open_.back();
    open_.pop_back();
    tell(object ? events_.end_object() : events_.end_array());
  }

  // A member name and its colon.
  void read_key() {
    const int c = next_non_space();
    if (c != '"') fail_at(c);
    ++at_;
    read_text_body();
    tell(events_.key(buffer_));
    const int colon = next_non_space();
    if (colon != ':') fail_at(colon);
    ++at_;
  }

  void read_scalar(int c) {
    switch (c) {
      case '"':
        ++at_;
        read_text_body();
        tell(events_.text(buffer_));
        return;
      case 't':
        read_literal("true");
        tell(events_.boolean(true));
        return;
      case 'f':
        read_literal("false");
        tell(events_.boolean(false));
        return;
      case 'n':
        read_literal("null");
        tell(events_.null_value());
        return;
      default:
        if (c == '-' || is_digit(c)) {
          read_number();
          tell(events_.number(buffer_));
          return;
        }
        fail_at(c);
    }
  }

  // Takes a letter once it matches, so "tru" at the end of the text is cut short while "trux" is
  // invalid.
  void read_literal(std::string_view word) {
    for (const char expected : word) {
      const int c = peek();
      if (c != static_cast<unsigned char>(expected)) fail_at(c);
      ++at_;
    }
  }

  void keep(int c) {
    if (buffer_.size() >= limits_.max_token) fail();
    buffer_.push_back(static_cast<char>(c));
  }

  // Digits taken into the number; at least one is needed.
  void read_digits() {
    int c = peek();
    if (!is_digit(c)) fail_at(c);
    while (is_digit(c)) {
      keep(c);
      ++at_;
      c = peek();
    }
  }

  void read_number() {
    buffer_.clear();
    if (peek() == '-') keep(take());
    if (peek() == '0') {
      keep(take());
    } else {
      // Reached when the first digit is not 0. After a leading 0 no further digit is taken, so in
      // "01" the 1 is left over and refused by whatever reads next.
      read_digits();
    }
    if (peek() == '.') {
      keep(take());
      read_digits();
    }
    if (peek() == 'e' || peek() == 'E') {
      keep(take());
      if (peek() == '+' || peek() == '-') keep(take());
      read_digits();
    }
    // Digits may have been lost where the text ends.
    if (peek() == kEnd) fail_at(kEnd);
  }

  // The rest of a text after its opening quote, into buffer_.
  void read_text_body() {
    // The event that got the buffer last may have moved from it, so its content cannot be relied
    // on.
    buffer_.clear();
    util::Utf8Validator utf8;
    for (;;) {
      // Tested before the check for a half-read character, so a text that stops in the middle of
      // one counts as cut short, not invalid.
      if (at_ >= piece_.size() && peek() == kEnd) fail_at(kEnd);
      // Bytes that stand for themselves, as many as the piece holds.
      const std::size_t from = at_;
      while (at_ < piece_.size()) {
        const auto byte = static_cast<unsigned char>(piece_[at_]);
        if (byte == '"' || byte == '\\' || byte < 0x20) break;
        ++at_;
      }
      if (at_ > from) {
        const std::string_view run = piece_.substr(from, at_ - from);
        if (utf8.check(run) != run.size()) fail();
        if (buffer_.size() + run.size() > limits_.max_token) fail();
        buffer_.append(run);
        continue;
      }
      const int c = take();
      // A character split between pieces must be whole before anything
      // else comes.
      if (!utf8.complete()) fail();
      if (c == '"') return;
      // Besides the quote and the backslash, what ends a run is an unescaped control byte below
      // 0x20, which is refused here.
      if (c != '\\') fail();
      read_escape();
    }
  }

  void read_escape() {
    const int c = take();
    char plain = 0;
    switch (c) {
      case '"':
      case '\\':
      case '/':
        plain = static_cast<char>(c);
        break;
      case 'b':
        plain = '\b';
        break;
      case 'f':
        plain = '\f';
        break;
      case 'n':
        plain = '\n';
        break;
      case 'r':
        plain = '\r';
        break;
      case 't':
        plain = '\t';
        break;
      case 'u':
        read_unicode_escape();
        return;
      default:
        fail_at(c);
    }
    keep(static_cast<unsigned char>(plain));
  }

  char32_t read_hex4() {
    char32_t unit = 0;
    for (int i = 0; i < 4; ++i) {
      const int c = take();
      const int value = hex_value(c);
      if (value < 0) fail_at(c);
      unit = (unit << 4) | static_cast<char32_t>(value);
    }
    return unit;
  }

  // After "\u": a character, or a surrogate pair written as two escapes.
  void read_unicode_escape() {
    char32_t code = read_hex4();
    // A low surrogate cannot come first; a high one must be followed at once by an escaped low
    // one.
    if (code >= 0xDC00 && code <= 0xDFFF) fail();
    if (code >= 0xD800 && code <= 0xDBFF) {
      for (const char expected : {'\\', 'u'}) {
        const int c = take();
        if (c != expected) fail_at(c);
      }
      const char32_t low = read_hex4();
      if (low < 0xDC00 || low > 0xDFFF) fail();
      // Each half carries ten bits: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
    }
    if (buffer_.size() + 4 > limits_.max_token) fail();
    append_utf8(buffer_, code);
  }

  // References, not copies: they hold because a Reader lives no longer than the read_json call
  // that makes it.
  const TextSource& source_;
  JsonEvents& events_;
  const JsonLimits& limits_;
  std::string_view piece_;
  std::size_t at_ = 0;
  bool ended_ = false;
  std::vector<bool> open_;
  // The text, name or number being read.
  std::string buffer_;
};

}  // namespace

JsonEnd read_json(const TextSource& source, JsonEvents& events, const JsonLimits& limits) {
  return Reader(source, events, limits).run();
}

}  // namespace orvelle::progress
