#include "service/curl_kv_server.h"

#include <algorithm>
#include <functional>
#include <nlohmann/json.hpp>

#include "service/api_paths.h"
#include "service/curl_easy_setup.h"
#include "service/curl_kv_requests.h"
#include "service/multipart_body.h"
#include "service/retry_policy.h"
#include "service/transfer_rules.h"
#include "service/try_verdict.h"
#include "util/url_credentials.h"

namespace orvelle::service {
namespace {

// A token goes into a header line as it is; a line break in it would start
// another header.
bool fits_in_header(std::string_view token) {
  return std::ranges::none_of(token, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
}

}  // namespace

// One request as send() makes it: what to set on the handle before each
// try, and how to name it in traces and errors (never with a secret).
struct CurlKvServer::Exchange {
  std::string_view method;
  std::string_view path;
  std::function<void(CURL*)> configure;
  std::size_t body_cap;
  const MultipartBody* upload = nullptr;
};

CurlKvServer::CurlKvServer(std::string_view server_text, ClientSettings settings)
    : url_(server_url_for(server_text)),
      shown_url_(util::mask_url_credentials(url_)),
      scheme_given_(server_text_has_scheme(server_text)),
      settings_(std::move(settings)),
      transport_(settings_) {
  use_token({});
}

void CurlKvServer::use_token(std::string_view token) {
  // Expect: is left empty so that uploads do not wait for "100 Continue".
  if (token.empty()) {
    headers_ = make_header_list({"Accept: application/json", "Expect:"});
    return;
  }
  const std::string authorization = "Authorization: Token " + std::string(token);
  headers_ = make_header_list({"Accept: application/json", "Expect:", authorization.c_str()});
}

Response CurlKvServer::send(const Exchange& exchange) {
  const TryContext context{exchange.method, exchange.path, shown_url_, scheme_given_,
                           exchange.upload};
  const TransferLimits limits{
      exchange.body_cap,
      request_deadline(settings_, exchange.upload ? exchange.upload->content_bytes() : 0)};
  for (std::size_t attempt = 0;; ++attempt) {
    exchange.configure(transport_.easy());
    Response answer;
    const TransferResult result = transport_.perform(answer.body, limits);
    TryVerdict verdict =
        judge_try(result, attempt, settings_, context, std::chrono::system_clock::now());
    if (verdict.kind == TryVerdict::Kind::answer) {
      answer.status = result.status;
      return answer;
    }
    if (verdict.kind == TryVerdict::Kind::fail) throw std::move(*verdict.error);
    if (settings_.trace) settings_.trace(verdict.trace);
    if (!wait_unless_cancelled(verdict.wait, settings_.cancel_requested)) {
      throw cancelled_error(exchange.method, exchange.path);
    }
  }
}

void CurlKvServer::login(std::string_view user, std::string_view password) {
  use_token({});
  const nlohmann::json credentials = {{"email", user}, {"password", password}};
  // Bytes that are not UTF-8 are replaced rather than thrown about: the
  // exception's text would quote them.
  std::string body = credentials.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  const HeaderList login_headers =
      make_header_list({"Accept: application/json", "Content-Type: application/json", "Expect:"});
  const std::string url = url_ + std::string(LOGIN_PATH);

  Response answer;
  try {
    // The password leaves memory and the handle on every way out.
    struct Forget {
      std::string& body;
      CURL* easy;
      ~Forget() {
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, nullptr);
        std::fill(body.begin(), body.end(), '\0');
      }
    } forget{body, transport_.easy()};
    answer = send({"POST", LOGIN_PATH,
                   [&](CURL* easy) {
                     curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
                     curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, nullptr);
                     curl_easy_setopt(easy, CURLOPT_HTTPHEADER, login_headers.get());
                     curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                                      static_cast<curl_off_t>(body.size()));
                     curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.data());
                   },
                   SIGN_IN_BODY_CAP});
  } catch (const ServiceError& error) {
    if (error.failure() != Failure::unusable) throw;
    throw ServiceError(
        Failure::refused, 0,
        "the service refused the sign-in of " + std::string(user) + ": " + error.what());
  }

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
}

void CurlKvServer::uat_login(std::string_view token) {
  if (token.empty() || !fits_in_header(token)) {
    use_token({});
    throw ServiceError(Failure::refused, 0, "the token is empty or holds control characters");
  }
  use_token(token);
  Response answer;
  try {
    answer =
        send(get_exchange(request_url(url_, TOKEN_CHECK_PATH), TOKEN_CHECK_PATH, SIGN_IN_BODY_CAP));
  } catch (const ServiceError& error) {
    use_token({});
    if (error.failure() != Failure::unusable) throw;
    throw ServiceError(Failure::refused, 0,
                       std::string("the service refused the token: ") + error.what());
  }
  if (answer.status == 200) return;
  use_token({});
  if (answer.status == 401 || answer.status == 403) {
    throw ServiceError(Failure::refused, answer.status,
                       "the service refused the token (" + http_status_text(answer.status) + ")");
  }
  throw ServiceError(Failure::status, answer.status,
                     "the token could not be checked (" + http_status_text(answer.status) + ")");
}

Response CurlKvServer::get(std::string_view path, const QueryParams& params) {
  return send(get_exchange(request_url(url_, path, params), path, LOOKUP_BODY_CAP));
}

CurlKvServer::Exchange CurlKvServer::get_exchange(std::string url, std::string_view path,
                                                  std::size_t body_cap) const {
  return {"GET", path,
          [url = std::move(url), this](CURL* easy) { prepare_get(easy, url, headers_.get()); },
          body_cap};
}

void CurlKvServer::patch_multipart(std::string_view path, const std::vector<FilePart>& files) {
  const std::string url = request_url(url_, path);
  const MultipartBody body(transport_.easy(), files);
  const Response answer =
      send({"PATCH", path, [&](CURL* easy) { prepare_patch(easy, url, headers_.get()); },
            UPLOAD_BODY_CAP, &body});
  if (answer.status < 200 || answer.status > 299) throw upload_refused_error(answer.status, path);
}

std::unique_ptr<KvRequests> CurlKvServer::concurrent_requests(std::size_t max_in_flight) {
  return std::make_unique<CurlKvRequests>(url_, shown_url_, scheme_given_, settings_, headers_,
                                          max_in_flight);
}

std::unique_ptr<KvServer> make_kv_server(std::string_view server_text, ClientSettings settings) {
  return std::make_unique<CurlKvServer>(server_text, std::move(settings));
}

}  // namespace orvelle::service
