#include "service/curl_easy_setup.h"

#include "service/percent_encoding.h"
#include "service/retry_policy.h"

namespace orvelle::service {
namespace {

// libcurl cannot carry a C++ exception, so a failed append ends the
// transfer with an error instead.
extern "C" size_t append_to_body(char* data, size_t size, size_t count, void* target) noexcept {
  try {
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
  } catch (...) {
    return CURL_WRITEFUNC_ERROR;
  }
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
  // Straight to --server: a proxy named in the environment would otherwise
  // receive every request, the password and the token among them.
  set_option(easy, CURLOPT_PROXY, "");
  set_option(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  set_option(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  set_option(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connect_timeout.count()));
  // Paths are sent as the caller encoded them; "/../" is not squashed.
  set_option(easy, CURLOPT_PATH_AS_IS, 1L);
  set_option(easy, CURLOPT_USERAGENT, "orvelle");
  set_option(easy, CURLOPT_WRITEFUNCTION, append_to_body);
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

TransferResult done_result(CURL* easy, CURLcode code, const char* error_text) {
  TransferResult result;
  result.code = code;
  if (code == CURLE_OK) {
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &result.status);
    curl_off_t retry_after = 0;
    curl_easy_getinfo(easy, CURLINFO_RETRY_AFTER, &retry_after);
    result.retry_after = std::chrono::seconds(retry_after);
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
