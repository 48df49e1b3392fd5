#include "sandbox/form_data.h"

#include <algorithm>

namespace orvelle::sandbox {
namespace {

constexpr std::string_view LINE_BREAK = "\r\n";
constexpr std::string_view HEAD_END = "\r\n\r\n";

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_letters(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return lower(x) == lower(y); });
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The parameters after the first word of a header value
// ("form-data; name="image"; filename="a.jpg""), each as a name in lower
// case and its value without quotes, handed to take.
template <typename Take>
void for_each_parameter(std::string_view value, Take take) {
  std::size_t i = value.find(';');
  while (i != std::string_view::npos && i < value.size()) {
    ++i;
    const std::size_t equals = value.find('=', i);
    if (equals == std::string_view::npos) return;
    std::string name;
    for (const char c : trimmed(value.substr(i, equals - i))) name.push_back(lower(c));
    std::size_t start = equals + 1;
    while (start < value.size() && value[start] == ' ') ++start;
    std::size_t end = 0;
    std::string_view text;
    if (start < value.size() && value[start] == '"') {
      end = value.find('"', start + 1);
      if (end == std::string_view::npos) return;
      text = value.substr(start + 1, end - start - 1);
      end = value.find(';', end);
    } else {
      end = value.find(';', start);
      text = trimmed(value.substr(start, end == std::string_view::npos ? end : end - start));
    }
    take(name, text);
    i = end;
  }
}

// Reads the header lines of one part, between its boundary's line break
// and the blank line; false when they are not those of a form's part.
bool read_part_head(std::string_view head, FormPart& part) {
  bool form_data = false;
  while (!head.empty()) {
    const std::size_t end = std::min(head.find(LINE_BREAK), head.size());
    const std::string_view line = head.substr(0, end);
    head.remove_prefix(std::min(end + LINE_BREAK.size(), head.size()));
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return false;
    const std::string_view name = trimmed(line.substr(0, colon));
    const std::string_view value = trimmed(line.substr(colon + 1));
    if (same_letters(name, "Content-Type")) {
      part.content_type = value;
    } else if (same_letters(name, "Content-Disposition")) {
      form_data = same_letters(trimmed(value.substr(0, value.find(';'))), "form-data");
      for_each_parameter(value, [&](const std::string& key, std::string_view text) {
        if (key == "name") part.name = text;
        if (key == "filename") part.file_name = text;
      });
    }
  }
  return form_data;
}

// The next delimiter from `from` on: "\r\n--boundary" followed by the line
// break of another part or by the "--" of the end, so that contents that
// merely begin like the boundary do not end a part.
std::size_t find_delimiter(std::string_view body, std::string_view delimiter, std::size_t from) {
  for (std::size_t at = body.find(delimiter, from); at != std::string_view::npos;
       at = body.find(delimiter, at + 1)) {
    const std::string_view after = body.substr(at + delimiter.size(), 2);
    if (after == LINE_BREAK || after == "--") return at;
  }
  return std::string_view::npos;
}

}  // namespace

std::optional<std::string> form_boundary(std::string_view content_type) {
  if (!same_letters(trimmed(content_type.substr(0, content_type.find(';'))),
                    "multipart/form-data")) {
    return std::nullopt;
  }
  std::optional<std::string> boundary;
  for_each_parameter(content_type, [&](const std::string& key, std::string_view text) {
    if (key == "boundary" && !text.empty()) boundary = std::string(text);
  });
  return boundary;
}

std::optional<std::vector<FormPart>> parse_form(std::string_view body, std::string_view boundary) {
  const std::string delimiter = "--" + std::string(boundary);
  const std::string next_delimiter = std::string(LINE_BREAK) + delimiter;
  std::size_t at = body.starts_with(delimiter) ? 0 : body.find(next_delimiter);
  if (at == std::string_view::npos) return std::nullopt;
  at = body.find(delimiter, at) + delimiter.size();
  std::vector<FormPart> parts;
  while (true) {
    if (body.substr(at, 2) == "--") return parts;
    if (body.substr(at, LINE_BREAK.size()) != LINE_BREAK) return std::nullopt;
    at += LINE_BREAK.size();
    const std::size_t head_end = body.find(HEAD_END, at);
    if (head_end == std::string_view::npos) return std::nullopt;
    FormPart part;
    if (!read_part_head(body.substr(at, head_end - at), part)) return std::nullopt;
    part.offset = head_end + HEAD_END.size();
    const std::size_t end = find_delimiter(body, next_delimiter, part.offset);
    if (end == std::string_view::npos) return std::nullopt;
    part.size = end - part.offset;
    parts.push_back(std::move(part));
    at = end + next_delimiter.size();
  }
}

std::size_t form_contents_received(std::string_view body_so_far, std::string_view boundary) {
  const std::string delimiter = "--" + std::string(boundary);
  const std::size_t first = body_so_far.find(delimiter);
  if (first == std::string_view::npos) return 0;
  const std::size_t head_end = body_so_far.find(HEAD_END, first);
  if (head_end == std::string_view::npos) return 0;
  const std::size_t contents = body_so_far.size() - head_end - HEAD_END.size();
  // "\r\n--boundary--\r\n"
  const std::size_t closing = delimiter.size() + 6;
  return contents > closing ? contents - closing : 0;
}

}  // namespace orvelle::sandbox
