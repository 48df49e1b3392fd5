#include "util/shorten_token.h"

#include "util/utf8.h"

namespace orvelle::util {

std::string shorten_token(std::string_view token) {
  // Characters, not bytes, so that no character is cut in two.
  std::size_t end = 0;
  for (int characters = 0; characters < 10 && end < token.size(); ++characters) {
    end += decode_utf8(token, end).length;
  }
  std::string shown(token.substr(0, end));
  shown.append("...");
  return shown;
}

}  // namespace orvelle::util
