#include "util/shorten_token.h"

#include <algorithm>

#include "util/utf8.h"

namespace orvelle::util {

std::string shorten_token(std::string_view token) {
  // Characters, not bytes, so that no character is cut in two.
  std::size_t length = 0;
  for (std::size_t at = 0; at < token.size(); at += decode_utf8(token, at).length) ++length;
  // A short token would otherwise show whole, or nearly.
  const std::size_t shown_characters = std::min<std::size_t>(10, length / 3);
  std::size_t end = 0;
  for (std::size_t characters = 0; characters < shown_characters; ++characters) {
    end += decode_utf8(token, end).length;
  }
  std::string shown(token.substr(0, end));
  shown.append("...");
  return shown;
}

}  // namespace orvelle::util
