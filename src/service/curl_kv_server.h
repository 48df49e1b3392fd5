#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "service/curl_handles.h"
#include "service/curl_transport.h"
#include "service/kv_server.h"

namespace orvelle::service {

// The service client on libcurl: one handle and one kept-alive connection
// for every request, with the retries and waits of the settings.
class CurlKvServer final : public KvServer {
 public:
  CurlKvServer(std::string_view server_text, ClientSettings settings);

  const std::string& server_url() const override { return url_; }
  void login(std::string_view user, std::string_view password) override;
  void uat_login(std::string_view token) override;
  Response get(std::string_view path, const QueryParams& params) override;
  void patch_multipart(std::string_view path, const std::vector<FilePart>& files) override;

 private:
  struct Exchange;
  // Sends the request set up by exchange.configure, retrying transient
  // failures. Returns the last answer; throws ServiceError when there was
  // none (unreachable, cancelled) or the request could not be made (local).
  Response send(const Exchange& exchange);
  // A GET of url (which path names in traces and errors), keeping at most
  // body_cap of the answer. url must outlive the exchange.
  Exchange get_exchange(const std::string& url, std::string_view path, std::size_t body_cap) const;
  // Sets the token that later requests carry; empty for none.
  void use_token(std::string_view token);
  // What the final message of a failed connection adds when the server
  // may speak plain HTTP; empty otherwise.
  std::string plain_http_hint(CURLcode code) const;

  std::string url_;
  // url_ as errors name it: credentials written into the address stay out.
  std::string shown_url_;
  bool scheme_given_;
  ClientSettings settings_;
  CurlTransport transport_;  // refers to settings_
  HeaderList headers_;
};

}  // namespace orvelle::service
