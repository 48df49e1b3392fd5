#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "service/curl_kv_requests.h"
#include "service/kv_server.h"

namespace orvelle::service {

// The service client on libcurl: every request, the sign-in's too, goes
// through one CurlKvRequests, with the retries and waits of the settings, on
// the connections it keeps alive.
class CurlKvServer final : public KvServer {
 public:
  CurlKvServer(std::string_view server_text, ClientSettings settings);

  const std::string& server_url() const override { return url_; }
  void login(std::string_view user, std::string_view password) override;
  void uat_login(std::string_view token) override;
  KvRequests& requests(std::size_t max_in_flight) override;
  std::uint64_t session() const override { return session_.number; }

 private:
  // Sets the token that later requests carry; empty for none. Begins a new
  // session.
  void use_token(std::string_view token);

  std::string url_;
  // url_ as errors name it: credentials written into the address stay out.
  std::string shown_url_;
  bool scheme_given_;
  ClientSettings settings_;
  Session session_;
  CurlKvRequests requests_;  // refers to settings_ and session_
};

}  // namespace orvelle::service
