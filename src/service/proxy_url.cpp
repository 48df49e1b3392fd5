#include "service/proxy_url.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <memory>

#include "util/url_credentials.h"

namespace orvelle::service {
namespace {

constexpr std::string_view SCHEME_END = "://";
constexpr std::array<std::string_view, 4> SCHEMES = {"http", "https", "socks5", "socks5h"};

std::string lower_case(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return lower;
}

struct UrlCleanup {
  void operator()(CURLU* url) const noexcept { curl_url_cleanup(url); }
};

// A part of the address as libcurl reads it; empty when it has none.
std::string url_part(CURLU* url, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, 0) != CURLUE_OK || text == nullptr) return {};
  std::string value(text);
  curl_free(text);
  return value;
}

bool libcurl_speaks_tls_to_proxies() {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  return info != nullptr && (info->features & CURL_VERSION_HTTPS_PROXY) != 0;
}

}  // namespace

std::string proxy_url_for(std::string_view proxy_text) {
  const std::size_t end = proxy_text.find(SCHEME_END);
  if (end == std::string_view::npos) return "http://" + std::string(proxy_text);
  return lower_case(proxy_text.substr(0, end)) + std::string(proxy_text.substr(end));
}

std::string proxy_text_problem(std::string_view proxy_text) {
  const std::string quoted = "the proxy \"" + util::mask_url_credentials(proxy_text) + "\"";
  for (const char c : proxy_text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == ' ') return quoted + " holds a space";
    if (byte < 0x20 || byte == 0x7F) return "the proxy holds a control character";
  }
  const std::string address = proxy_url_for(proxy_text);
  const std::string scheme = address.substr(0, address.find(SCHEME_END));
  if (std::find(SCHEMES.begin(), SCHEMES.end(), scheme) == SCHEMES.end()) {
    return quoted + " is not http://, https://, socks5:// or socks5h://";
  }
  if (scheme == "https" && !libcurl_speaks_tls_to_proxies()) {
    return quoted + " is reached over TLS, which this libcurl cannot do for a proxy";
  }
  const std::unique_ptr<CURLU, UrlCleanup> url(curl_url());
  if (!url) return "libcurl could not read the proxy";
  // libcurl's parser knows the socks schemes only as proxies. It refuses an
  // address without a host itself.
  if (const CURLUcode code =
          curl_url_set(url.get(), CURLUPART_URL, address.c_str(), CURLU_NON_SUPPORT_SCHEME);
      code != CURLUE_OK) {
    return quoted + " is no address: " + curl_url_strerror(code);
  }
  const std::string path = url_part(url.get(), CURLUPART_PATH);
  if ((!path.empty() && path != "/") || !url_part(url.get(), CURLUPART_QUERY).empty() ||
      !url_part(url.get(), CURLUPART_FRAGMENT).empty()) {
    return quoted + " holds more than a scheme, a host and a port";
  }
  return {};
}

}  // namespace orvelle::service
