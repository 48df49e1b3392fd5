#include "service/curl_easy_setup.h"

#include <algorithm>

#include "service/percent_encoding.h"
#include "service/retry_policy.h"
#include "service/transfer_rules.h"

namespace orvelle::service {
namespace {

// libcurl cannot carry a C++ exception, so a failed append ends the
// transfer with an error instead; so does a body past its cap, whose rest
// is not waited for.
extern "C" size_t append_to_body(char* data, size_t size, size_t count, void* target) noexcept {
  auto& sink = *static_cast<BodySink*>(target);
  const size_t bytes = size * count;
  if (bytes > sink.cap - std::min(sink.cap, sink.body->size())) {
    sink.oversized = true;
    return CURL_WRITEFUNC_ERROR;
  }
  try {
    sink.body->append(data, bytes);
    return bytes;
  } catch (...) {
    return CURL_WRITEFUNC_ERROR;
  }
}

// Counts the header lines of every answer of the transfer, interim ones
// included, so that too many of them end it as an answer that cannot be
// used before libcurl's own limit does, which passes for a failed
// connection.
extern "C" size_t count_header_line(char*, size_t size, size_t count, void* target) noexcept {
  auto& sink = *static_cast<BodySink*>(target);
  const size_t bytes = size * count;
  if (bytes > HEADERS_CAP - std::min(HEADERS_CAP, sink.header_bytes)) {
    sink.headers_oversized = true;
    return CURL_WRITEFUNC_ERROR;
  }
  sink.header_bytes += bytes;
  return bytes;
}

// The Retry-After header of the last answer, as sent.
std::string retry_after_header(CURL* easy) {
  curl_header* header = nullptr;
  if (curl_easy_header(easy, "Retry-After", 0, CURLH_HEADER, -1, &header) != CURLHE_OK ||
      header == nullptr || header->value == nullptr) {
    return {};
  }
  return header->value;
}

// "4 MiB", "64 KiB": the caps are whole units.
std::string size_text(std::size_t bytes) {
  if (bytes % (1024 * 1024) == 0) return std::to_string(bytes / (1024 * 1024)) + " MiB";
  if (bytes % 1024 == 0) return std::to_string(bytes / 1024) + " KiB";
  return std::to_string(bytes) + " bytes";
}

template <typename Value>
void set_option(CURL* easy, CURLoption option, Value value) {
  const CURLcode code = curl_easy_setopt(easy, option, value);
  if (code != CURLE_OK) {
    throw ServiceError(Failure::local, 0,
                       std::string("libcurl refused an option: ") + curl_easy_strerror(code));
  }
}

}  // namespace

void set_common_options(CURL* easy, const ClientSettings& settings, char* error_text) {
  // No signals: the process has its own interrupt handlers.
  set_option(easy, CURLOPT_NOSIGNAL, 1L);
  set_option(easy, CURLOPT_ERRORBUFFER, error_text);
  set_option(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  // Only the proxy of the settings: one named in the environment would
  // otherwise receive every request, the password and the token among them,
  // and a no_proxy variable would send requests past the one given.
  set_option(easy, CURLOPT_PROXY, settings.proxy.c_str());
  set_option(easy, CURLOPT_NOPROXY, "");
  set_option(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  set_option(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!settings.ca_file.empty()) {
    // In place of the system's store, not beside it: the folder of
    // certificates libcurl would also look in is turned off.
    set_option(easy, CURLOPT_CAINFO, settings.ca_file.c_str());
    set_option(easy, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  }
  if (settings.proxy.starts_with("https://")) {
    // A proxy reached over TLS is held to the same authorities as the
    // server.
    set_option(easy, CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
    set_option(easy, CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
    if (!settings.ca_file.empty()) {
      set_option(easy, CURLOPT_PROXY_CAINFO, settings.ca_file.c_str());
      set_option(easy, CURLOPT_PROXY_CAPATH, static_cast<const char*>(nullptr));
    }
  }
  set_option(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connect_timeout.count()));
  // Paths are sent as the caller encoded them; "/../" is not squashed.
  set_option(easy, CURLOPT_PATH_AS_IS, 1L);
  set_option(easy, CURLOPT_USERAGENT, "orvelle");
  set_option(easy, CURLOPT_WRITEFUNCTION, append_to_body);
  set_option(easy, CURLOPT_HEADERFUNCTION, count_header_line);
}

std::string request_url(std::string_view server_url, std::string_view path,
                        const QueryParams& params) {
  std::string url(server_url);
  url.append(path);
  append_query(url, params);
  return url;
}

void prepare_get(CURL* easy, const std::string& url, curl_slist* headers) {
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, nullptr);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
}

void prepare_patch(CURL* easy, const std::string& url, curl_slist* headers) {
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "PATCH");
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
}

void prepare_post(CURL* easy, const std::string& url, curl_slist* headers,
                  const std::string& body) {
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, nullptr);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.data());
}

TransferResult done_result(CURL* easy, CURLcode code, const char* error_text,
                           const BodySink& sink) {
  TransferResult result;
  result.code = code;
  if (sink.headers_oversized) {
    result.oversized = true;
    result.error = "its header lines are larger than " + size_text(HEADERS_CAP);
  } else if (sink.oversized) {
    result.oversized = true;
    result.error = "it is larger than " + size_text(sink.cap);
  } else if (code == CURLE_OK) {
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &result.status);
    result.retry_after = retry_after_header(easy);
  } else {
    result.error = error_text[0] != '\0' ? error_text : curl_easy_strerror(code);
  }
  return result;
}

TransferResult cancelled_result() {
  TransferResult result;
  result.cancelled = true;
  result.error = "cancelled";
  return result;
}

TransferResult stalled_result(const ClientSettings& settings) {
  TransferResult result;
  result.stalled = true;
  result.error = "the transfer stalled: nothing moved for " + seconds_text(settings.stall_timeout);
  return result;
}

TransferResult past_deadline_result(std::chrono::milliseconds deadline) {
  TransferResult result;
  result.past_deadline = true;
  result.error = "the request did not end within " + seconds_text(deadline);
  return result;
}

long long bytes_moved(CURL* easy) {
  curl_off_t sent = 0;
  curl_off_t received = 0;
  long header_bytes = 0;
  curl_easy_getinfo(easy, CURLINFO_SIZE_UPLOAD_T, &sent);
  curl_easy_getinfo(easy, CURLINFO_SIZE_DOWNLOAD_T, &received);
  curl_easy_getinfo(easy, CURLINFO_HEADER_SIZE, &header_bytes);
  return static_cast<long long>(sent) + static_cast<long long>(received) + header_bytes;
}

}  // namespace orvelle::service
