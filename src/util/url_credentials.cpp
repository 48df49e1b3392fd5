#include "util/url_credentials.h"

namespace orvelle::util {

std::string mask_url_credentials(std::string_view url) {
  const std::size_t at = url.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  // The credentials begin after "scheme://" when the text starts with one.
  std::size_t start = 0;
  const std::size_t first_mark = url.find_first_of(":/?#@");
  if (first_mark != std::string_view::npos && first_mark < at &&
      url.substr(first_mark).starts_with("://")) {
    start = first_mark + 3;
  }
  if (at < start) return std::string(url);
  const std::string_view credentials = url.substr(start, at - start);
  const std::size_t colon = credentials.find(':');
  std::string shown(url.substr(0, start));
  if (colon != std::string_view::npos) shown.append(credentials.substr(0, colon + 1));
  shown.append("***");
  shown.append(url.substr(at));
  return shown;
}

}  // namespace orvelle::util
