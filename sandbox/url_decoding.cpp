/*
 * Decodes query strings and encodes text for file names. parse_query cuts at "&" and "=" before
 * percent_decode sees the pieces, so an escaped separator stays data: "a=1%262" is one pair, "a"
 * and "1&2".
 */
#include "sandbox/url_decoding.h"

namespace orvelle::sandbox {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string percent_decode(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%' && i + 2 < text.size()) {
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        // With the loop's own step this passes the whole escape, so output is not decoded twice:
        // "%2541" gives "%41".
        i += 2;
        continue;
      }
    }
    out.push_back(plus_is_space && c == '+' ? ' ' : c);
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> parse_query(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  while (!query.empty()) {
    const auto end = query.find('&');
    const std::string_view item = query.substr(0, end);
    // "a=1&&a=2" gives two pairs, in order and with the repeated name kept.
    if (!item.empty()) {
      // Without "=", npos makes substr take the whole item as the name.
      const auto equals = item.find('=');
      pairs.emplace_back(percent_decode(item.substr(0, equals), true),
                         equals == std::string_view::npos
                             ? std::string()
                             : percent_decode(item.substr(equals + 1), true));
    }
    if (end == std::string_view::npos) break;
    query.remove_prefix(end + 1);
  }
  return pairs;
}

std::string file_name_safe(std::string_view text) {
  static constexpr char HEX_DIGITS[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    // The dot test looks at the whole text: "." becomes "%2E" while "a.b" stays. "%" is itself
    // encoded, so two different texts cannot give the same name.
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_' || c == '~' || (c == '.' && text != "." && text != "..");
    if (keep) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(HEX_DIGITS[c >> 4]);
      out.push_back(HEX_DIGITS[c & 0x0F]);
    }
  }
  return out;
}

}  // namespace orvelle::sandbox
