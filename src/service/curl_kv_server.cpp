#include "service/curl_kv_server.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "service/api_paths.h"
#include "service/try_verdict.h"
#include "util/url_credentials.h"
#include "util/wipe.h"

namespace orvelle::service {
namespace {

// A token goes into a header line as it is; a line break in it would start
// another header.
bool fits_in_header(std::string_view token) {
  // The cast matters where char is signed: the byte 0xC3 would be -61, below 0x20, and UTF-8 text
  // would be refused as control characters; as 195 it passes. An empty token passes too, so
  // callers test for that themselves.
  return std::ranges::none_of(token, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
}

}  // namespace

CurlKvServer::CurlKvServer(std::string_view server_text, ClientSettings settings)
    : url_(server_url_for(server_text)),
      shown_url_(util::mask_url_credentials(url_)),
      scheme_given_(server_text_has_scheme(server_text)),
      settings_(std::move(settings)),
      requests_(url_, shown_url_, scheme_given_, settings_, session_) {
  use_token({});
}

void CurlKvServer::use_token(std::string_view token) {
  // Expect: is left empty so that uploads do not wait for "100 Continue".
  if (token.empty()) {
    session_.headers = make_header_list({"Accept: application/json", "Expect:"});
  } else {
    const std::string authorization = "Authorization: Token " + std::string(token);
    session_.headers =
        make_header_list({"Accept: application/json", "Expect:", authorization.c_str()});
  }
  ++session_.number;
}

void CurlKvServer::login(std::string_view user, std::string_view password) {
  const nlohmann::json credentials = {{"email", user}, {"password", password}};
  // Bytes that are not UTF-8 are replaced rather than thrown about: the
  // exception's text would quote them.
  std::string body = credentials.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // Requests still in flight keep the token they have until the new one is
  // there; a sign-in that fails leaves none for later requests.
  struct TokenUnlessSignedIn {
    CurlKvServer& client;
    bool signed_in = false;
    ~TokenUnlessSignedIn() {
      if (!signed_in) client.use_token({});
    }
  } outcome{*this};
  struct Wiped {
    std::string& text;
    ~Wiped() { util::wipe(text); }
  } wiped{body};

  Finished done = requests_.wait_for(requests_.start_sign_in(LOGIN_PATH, std::move(body)));
  if (done.error) {
    if (done.error->failure() != Failure::unusable) throw std::move(*done.error);
    throw ServiceError(
        Failure::refused, 0,
        "the service refused the sign-in of " + std::string(user) + ": " + done.error->what());
  }

  const Response& answer = done.response;
  const std::string refusal = "the service refused the sign-in of " + std::string(user);
  if (answer.status != 200) {
    throw ServiceError(Failure::refused, answer.status,
                       refusal + " (" + http_status_text(answer.status) + ")");
  }
  const auto reply = nlohmann::json::parse(answer.body, nullptr, false);
  const nlohmann::json* token = nullptr;
  if (reply.is_object()) {
    if (const auto found = reply.find("token"); found != reply.end()) token = &*found;
  }
  if (token == nullptr || !token->is_string() || token->get_ref<const std::string&>().empty()) {
    throw ServiceError(
        Failure::refused, answer.status,
        refusal + ": its answer holds no token (" + http_status_text(answer.status) + ")");
  }
  const auto& token_text = token->get_ref<const std::string&>();
  if (!fits_in_header(token_text)) {
    throw ServiceError(Failure::refused, answer.status,
                       refusal + ": its token holds characters that cannot be sent back");
  }
  use_token(token_text);
  outcome.signed_in = true;
}

void CurlKvServer::uat_login(std::string_view token) {
  if (token.empty() || !fits_in_header(token)) {
    use_token({});
    throw ServiceError(Failure::refused, 0, "the token is empty or holds control characters");
  }
  use_token(token);
  Finished done = requests_.wait_for(requests_.start_token_check(TOKEN_CHECK_PATH));
  if (done.error) {
    use_token({});
    if (done.error->failure() != Failure::unusable) throw std::move(*done.error);
    throw ServiceError(Failure::refused, 0,
                       std::string("the service refused the token: ") + done.error->what());
  }
  const long status = done.response.status;
  if (status == 200) return;
  use_token({});
  if (status == 401 || status == 403) {
    throw ServiceError(Failure::refused, status,
                       "the service refused the token (" + http_status_text(status) + ")");
  }
  throw ServiceError(Failure::status, status,
                     "the token could not be checked (" + http_status_text(status) + ")");
}

KvRequests& CurlKvServer::requests(std::size_t max_in_flight) {
  requests_.set_most_in_flight(max_in_flight);
  return requests_;
}

std::unique_ptr<KvServer> make_kv_server(std::string_view server_text, ClientSettings settings) {
  return std::make_unique<CurlKvServer>(server_text, std::move(settings));
}

}  // namespace orvelle::service
