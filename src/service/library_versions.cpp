#include "service/library_versions.h"

#include <curl/curl.h>

namespace orvelle::service {

std::string client_library_versions() {
  // Answers from the loaded library itself and needs no curl_global_init.
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  std::string text = std::string("libcurl/") + info->version;
  text += info->ssl_version != nullptr ? std::string(" ") + info->ssl_version : " (no TLS)";
  return text;
}

}  // namespace orvelle::service
