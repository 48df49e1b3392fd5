/*
 * Turns a LogData back into JSON text in one fixed form: ", " and ": " as separators, and ASCII
 * output for texts and names. write_log_text drives it, passing the text to a sink in pieces;
 * log_text_size and log_text are the same pass with a sink that counts or collects, so size and
 * text agree. Values recurse through append_json_value, while the posted elements come from
 * PostedSkus rather than from the member list.
 */
#include "progress/log_writer.h"

#include <cstdint>
#include <type_traits>
#include <utility>

#include "util/utf8.h"

namespace orvelle::progress {
namespace {

bool stands_for_itself(unsigned char c) { return c >= 0x20 && c < 0x7F && c != '"' && c != '\\'; }

void append_u_escape(std::string& out, char32_t unit) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.append("\\u");
  for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[(unit >> shift) & 0xF]);
}

// The comma depends on i, not on from, so a range that starts after the first member opens with ",
// " and continues text already written.
void append_members(std::string& out, const LogObject& members, std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to; ++i) {
    if (i > 0) out.append(", ");
    append_json_text(out, members[i].name);
    out.append(": ");
    append_json_value(out, members[i].value);
  }
}

}  // namespace

void append_json_text(std::string& out, std::string_view text) {
  out.push_back('"');
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (stands_for_itself(c)) {
      std::size_t end = i + 1;
      while (end < text.size() && stands_for_itself(static_cast<unsigned char>(text[end]))) ++end;
      out.append(text.substr(i, end - i));
      i = end;
      continue;
    }
    // From here i is past the byte in c, so each continue below resumes at the next one.
    ++i;
    switch (c) {
      case '"':
        out.append("\\\"");
        continue;
      case '\\':
        out.append("\\\\");
        continue;
      case '\b':
        out.append("\\b");
        continue;
      case '\f':
        out.append("\\f");
        continue;
      case '\n':
        out.append("\\n");
        continue;
      case '\r':
        out.append("\\r");
        continue;
      case '\t':
        out.append("\\t");
        continue;
      default:
        break;
    }
    if (c < 0x80) {
      append_u_escape(out, c);
      continue;
    }
    // Overlong forms and surrogates are not UTF-8 either: a surrogate's
    // escape alone is refused by JSON readers, and an overlong form would
    // be written as another character than its bytes seem to say.
    const auto [code, length] = util::decode_utf8(text, i - 1);
    // length includes the lead byte, which i has already passed.
    i += length - 1;
    if (code < 0x10000) {
      append_u_escape(out, code);
    } else {
      append_u_escape(out, 0xD800 + ((code - 0x10000) >> 10));
      append_u_escape(out, 0xDC00 + ((code - 0x10000) & 0x3FF));
    }
  }
  out.push_back('"');
}

void append_json_value(std::string& out, const LogValue& value) {
  std::visit(
      [&out](const auto& data) {
        using Kind = std::decay_t<decltype(data)>;
        if constexpr (std::is_same_v<Kind, std::nullptr_t>) {
          out.append("null");
        } else if constexpr (std::is_same_v<Kind, bool>) {
          out.append(data ? "true" : "false");
        } else if constexpr (std::is_same_v<Kind, LogNumber>) {
          out.append(data.text);
        } else if constexpr (std::is_same_v<Kind, std::string>) {
          append_json_text(out, data);
        } else if constexpr (std::is_same_v<Kind, LogArray>) {
          out.push_back('[');
          for (std::size_t i = 0; i < data.size(); ++i) {
            if (i > 0) out.append(", ");
            append_json_value(out, data[i]);
          }
          out.push_back(']');
        } else {
          out.push_back('{');
          append_members(out, data, 0, data.size());
          out.push_back('}');
        }
      },
      value.data);
}

// An element that is not a text is kept as finished JSON, so it goes out unquoted: 7 stays 7,
// while the text "7" gets its quotes.
void append_posted_element(std::string& out, PostedSkus::Element element, bool first) {
  if (!first) out.append(", ");
  if (element.text) {
    append_json_text(out, element.bytes);
  } else {
    out.append(element.bytes);
  }
}

// With nothing after the posted member this is "]}"; with one more it is like "], "b": 1}".
std::string log_text_after_posted(const LogData& log) {
  std::string out = "]";
  const auto& members = log.members();
  append_members(out, members, log.posted_place() + 1, members.size());
  out.push_back('}');
  return out;
}

// The view given to sink is valid only during the call, as the buffer is then cleared and reused.
void write_log_text(const LogData& log, const std::function<void(std::string_view)>& sink) {
  const auto& members = log.members();
  const std::size_t place = log.posted_place();
  std::string out = "{";
  append_members(out, members, 0, place);
  if (place > 0) out.append(", ");
  append_json_text(out, members[place].name);
  out.append(": [");
  bool first = true;
  log.posted().for_each([&](PostedSkus::Element element) {
    append_posted_element(out, element, std::exchange(first, false));
    // Checked between elements only, so a piece never splits one but can exceed kLogTextPiece.
    if (out.size() >= kLogTextPiece) {
      sink(out);
      out.clear();
    }
  });
  out.append(log_text_after_posted(log));
  sink(out);
}

// Formats the whole log to count it, so it costs a full pass but holds no more than a piece at a
// time.
std::uint64_t log_text_size(const LogData& log) {
  std::uint64_t size = 0;
  write_log_text(log, [&size](std::string_view piece) { size += piece.size(); });
  return size;
}

std::string log_text(const LogData& log) {
  std::string text;
  write_log_text(log, [&text](std::string_view piece) { text.append(piece); });
  return text;
}

}  // namespace orvelle::progress
