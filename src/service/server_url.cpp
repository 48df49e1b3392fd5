#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>

#include "service/kv_server.h"
#include "util/url_credentials.h"

namespace orvelle::service {
namespace {

struct UrlCleanup {
  void operator()(CURLU* url) const noexcept { curl_url_cleanup(url); }
};

// The scheme the text starts with, in lower case, or empty.
std::string_view scheme_of(std::string_view text) {
  for (const std::string_view scheme :
       {std::string_view("http://"), std::string_view("https://")}) {
    if (text.size() >= scheme.size() &&
        std::equal(scheme.begin(), scheme.end(), text.begin(), [](char wanted, char given) {
          return wanted == (given >= 'A' && given <= 'Z' ? given - 'A' + 'a' : given);
        })) {
      return scheme;
    }
  }
  return {};
}

}  // namespace

bool server_text_has_scheme(std::string_view server_text) {
  return !scheme_of(server_text).empty();
}

std::string server_url_for(std::string_view server_text) {
  const std::string_view scheme = scheme_of(server_text);
  std::string url(scheme.empty() ? std::string_view("https://") : scheme);
  url.append(server_text.substr(scheme.size()));
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

std::string server_text_problem(std::string_view server_text) {
  for (const char c : server_text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == ' ') return "the server \"" + util::mask_url_credentials(server_text) + "\" holds a space";
    if (byte < 0x20 || byte == 0x7F) return "the server holds a control character";
  }
  std::string_view rest = server_text.substr(scheme_of(server_text).size());
  rest = rest.substr(0, rest.find_first_of("/?#"));
  // What stands before "@" is a user name, what follows the last ":" a port
  // (except inside the brackets of an IPv6 address).
  if (const auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  if (const auto colon = rest.rfind(':');
      colon != std::string_view::npos && rest.find(']', colon) == std::string_view::npos) {
    rest = rest.substr(0, colon);
  }
  if (rest.empty() || rest == "[]") {
    return "the server \"" + util::mask_url_credentials(server_text) + "\" names no host";
  }
  // Whatever else libcurl would refuse at the first request: a port that is
  // no number, a broken address.
  const std::unique_ptr<CURLU, UrlCleanup> url(curl_url());
  if (!url) return "libcurl could not read the server";
  const std::string address = server_url_for(server_text);
  if (const CURLUcode code = curl_url_set(url.get(), CURLUPART_URL, address.c_str(), 0);
      code != CURLUE_OK) {
    return "the server \"" + util::mask_url_credentials(server_text) +
           "\" is no address: " + curl_url_strerror(code);
  }
  return {};
}

}  // namespace orvelle::service
