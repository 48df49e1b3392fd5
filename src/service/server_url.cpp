#include <string>
#include <string_view>

#include "service/kv_server.h"

namespace orvelle::service {

std::string server_url_for(std::string_view server_text) {
  std::string url;
  if (!server_text.starts_with("http://") && !server_text.starts_with("https://")) {
    url = "https://";
  }
  url.append(server_text);
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

}  // namespace orvelle::service
