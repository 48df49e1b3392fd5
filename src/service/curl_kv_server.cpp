/*
 * Implements the blocking client on one libcurl easy handle that is used again for each request.
 * The calls build an Exchange, whose configure function sets the handle up, and pass it to send(),
 * which runs the tries, waits between them and turns failed transfers into ServiceError. The
 * header list in headers_ is the shared sign-in state: login() and uat_login() change it through
 * use_token(), and later lookups and uploads send what it then holds. Options stay on the handle
 * between requests, so a configure function also has to undo what another kind of request may have
 * set.
 */
#include "service/curl_kv_server.h"

#include <algorithm>
#include <functional>
#include <nlohmann/json.hpp>

#include "service/api_paths.h"
#include "service/multipart_body.h"
#include "service/percent_encoding.h"
#include "service/retry_policy.h"
#include "service/transfer_rules.h"
#include "util/url_credentials.h"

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

std::string http_status_text(long status) { return "HTTP " + std::to_string(status); }

ServiceError cancelled(std::string_view method, std::string_view path) {
  return ServiceError(Failure::cancelled, 0,
                      std::string(method) + " " + std::string(path) + " was cancelled");
}

}  // namespace

// One request as send() makes it: what to set on the handle before each
// try, and how to name it in traces and errors (never with a secret).
struct CurlKvServer::Exchange {
  std::string_view method;
  std::string_view path;
  // Called again before every try. What it captures by reference, like the text behind the two
  // views above, has to live until send() returns.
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

// Replaces the whole list. libcurl keeps only a pointer to a header list, so the handle has to be
// given the new one before its next transfer; the GET and PATCH setups do that on every try.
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
  // There is one try more than there are waits. With three waits, attempt runs from 0 to 3: a 503
  // on the last is returned as the answer, while a lost connection there is thrown with "(4
  // tries)".
  const std::size_t retries = settings_.retry_waits.size();
  const TransferLimits limits{
      exchange.body_cap,
      request_deadline(settings_, exchange.upload ? exchange.upload->content_bytes() : 0)};
  const std::string request = std::string(exchange.method) + " " + std::string(exchange.path);
  for (std::size_t attempt = 0;; ++attempt) {
    exchange.configure(transport_.easy());
    Response answer;
    TransferResult result = transport_.perform(answer.body, limits);
    if (result.cancelled) throw cancelled(exchange.method, exchange.path);
    // Asked before the result is judged: a file that cannot be read is a local fault, and could
    // otherwise pass for a broken transfer and be tried again.
    if (exchange.upload != nullptr) {
      if (std::string failure = exchange.upload->read_failure(); !failure.empty()) {
        throw ServiceError(Failure::local, 0, failure);
      }
    }

    std::string reason;
    if (result.answered()) {
      answer.status = result.status;
      if (!is_transient_status(result.status) || attempt == retries) return answer;
      reason = "the service answered " + http_status_text(result.status);
    } else if (result.oversized ||
               (!result.stalled && !result.past_deadline &&
                classify_transfer_error(result.code) == TransferFault::answer)) {
      // The same answer would come again.
      throw ServiceError(Failure::unusable, 0,
                         "the answer of the service at " + shown_url_ + " to " + request +
                             " could not be used: " + result.error);
    } else if (result.stalled || result.past_deadline ||
               classify_transfer_error(result.code) == TransferFault::connection) {
      reason = result.error;
      if (attempt == retries) {
        throw ServiceError(Failure::unreachable, 0,
                           "the service at " + shown_url_ + " could not be reached (" +
                               std::to_string(attempt + 1) + (attempt == 0 ? " try" : " tries") +
                               "): " + reason + plain_http_hint(result.code));
      }
    } else {
      // Certificates, malformed addresses and the like: another try would
      // end the same way.
      throw ServiceError(Failure::unreachable, 0,
                         "the service at " + shown_url_ + " could not be reached: " + result.error +
                             plain_http_hint(result.code));
    }

    // The last try has returned or thrown by now, so attempt is below retries and has a wait of
    // its own. The current time is passed because HTTP lets Retry-After name a date instead of
    // seconds.
    const auto wait = retry_wait(settings_, attempt,
                                 retry_after_wait(result.retry_after, settings_.max_retry_after,
                                                  std::chrono::system_clock::now()));
    if (settings_.trace) {
      settings_.trace("Retrying " + request + " in " + seconds_text(wait) + " (retry " +
                      std::to_string(attempt + 1) + " of " + std::to_string(retries) +
                      "): " + reason);
    }
    if (!wait_unless_cancelled(wait, settings_.cancel_requested)) {
      throw cancelled(exchange.method, exchange.path);
    }
  }
}

std::string CurlKvServer::plain_http_hint(CURLcode code) const {
  // A TLS handshake that fails with a server named without a scheme is, as
  // a rule, a server that speaks plain HTTP.
  if (code != CURLE_SSL_CONNECT_ERROR || scheme_given_) return {};
  return " (if the server speaks plain HTTP, give it as --server http://" +
         shown_url_.substr(std::string_view("https://").size()) + ")";
}

void CurlKvServer::login(std::string_view user, std::string_view password) {
  // The old token goes first, so a sign-in that fails at any later point leaves the client without
  // one.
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
        // POSTFIELDS holds a pointer into body, not a copy, so the handle drops it before the
        // bytes are overwritten.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, nullptr);
        std::fill(body.begin(), body.end(), '\0');
      }
    } forget{body, transport_.easy()};
    answer = send({"POST", LOGIN_PATH,
                   [&](CURL* easy) {
                     curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
                     // Clears the PATCH that an upload leaves on the handle; it would otherwise
                     // replace POST in the request line.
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
  // Any status but 200 is a refusal here, even a 503 that send() returned after its last retry.
  if (answer.status != 200) {
    throw ServiceError(Failure::refused, answer.status,
                       refusal + " (" + http_status_text(answer.status) + ")");
  }
  // With exceptions off, text that is not JSON gives a discarded value, which is no object and so
  // ends as an answer without a token.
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
  // Installed before it is checked, because the check itself is a GET that carries headers_. The
  // failures handled below take it back.
  use_token(token);
  Response answer;
  try {
    // The URL is a temporary that get_exchange captures by reference; it lives to the end of this
    // statement, and so through all tries.
    answer = send(
        get_exchange(url_ + std::string(TOKEN_CHECK_PATH), TOKEN_CHECK_PATH, SIGN_IN_BODY_CAP));
  } catch (const ServiceError& error) {
    use_token({});
    if (error.failure() != Failure::unusable) throw;
    throw ServiceError(Failure::refused, 0,
                       std::string("the service refused the token: ") + error.what());
  }
  if (answer.status == 200) return;
  use_token({});
  // Only 401 and 403 are taken as a verdict on the token; a 500, say, is reported as a check that
  // could not be made.
  if (answer.status == 401 || answer.status == 403) {
    throw ServiceError(Failure::refused, answer.status,
                       "the service refused the token (" + http_status_text(answer.status) + ")");
  }
  throw ServiceError(Failure::status, answer.status,
                     "the token could not be checked (" + http_status_text(answer.status) + ")");
}

// Any final status is returned, 404 included, for the caller to judge. path goes into the URL as
// it is, so it must already be encoded; only params pass through append_query.
Response CurlKvServer::get(std::string_view path, const QueryParams& params) {
  std::string url = url_;
  url.append(path);
  append_query(url, params);
  return send(get_exchange(url, path, LOOKUP_BODY_CAP));
}

CurlKvServer::Exchange CurlKvServer::get_exchange(const std::string& url, std::string_view path,
                                                  std::size_t body_cap) const {
  return {"GET", path,
          [&url, this](CURL* easy) {
            curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
            curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
            curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, nullptr);
            curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers_.get());
          },
          body_cap};
}

void CurlKvServer::patch_multipart(std::string_view path, const std::vector<FilePart>& files) {
  std::string url = url_;
  url.append(path);
  // Made on the same handle before send() and kept until it returns, since send() asks it for the
  // size and for read failures; none of the options set below names a body.
  const MultipartBody body(transport_.easy(), files);
  const Response answer = send({"PATCH", path,
                                [&](CURL* easy) {
                                  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
                                  curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "PATCH");
                                  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers_.get());
                                },
                                UPLOAD_BODY_CAP, &body});
  // The caller gets no response from an upload, so a status outside 200 to 299 has to be thrown:
  // 204 passes, 404 does not.
  if (answer.status < 200 || answer.status > 299) {
    throw ServiceError(Failure::status, answer.status,
                       "the service answered " + http_status_text(answer.status) +
                           " to the upload to " + std::string(path));
  }
}

std::unique_ptr<KvServer> make_kv_server(std::string_view server_text, ClientSettings settings) {
  return std::make_unique<CurlKvServer>(server_text, std::move(settings));
}

}  // namespace orvelle::service
