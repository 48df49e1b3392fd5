#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "service/kv_server.h"
#include "service/transfer_result.h"

// Setting up an easy handle for a request, and reading what came of it.
namespace orvelle::service {

// Where the answer's body is appended, and how much of it may be: the
// BodySink set as CURLOPT_WRITEDATA and CURLOPT_HEADERDATA. A body past its
// cap, or header lines past HEADERS_CAP, end the transfer there; the rest is
// not waited for. Cleared for each try.
struct BodySink {
  std::string* body;
  std::size_t cap;
  bool oversized = false;
  std::size_t header_bytes = 0;
  bool headers_oversized = false;
};

// The options every request of the client has: no signals, TLS verified
// (against settings.ca_file alone when it is set), settings.proxy or no
// proxy, never one of the environment's, the timeouts
// of settings, errors into error_text (of CURL_ERROR_SIZE bytes, which must
// outlive the handle's transfers), the answer's body appended to the
// BodySink set as CURLOPT_WRITEDATA, its header lines counted in the one set
// as CURLOPT_HEADERDATA.
// Throws ServiceError (Failure::local) when libcurl refuses one.
void set_common_options(CURL* easy, const ClientSettings& settings, char* error_text);

// The URL of path on the server, with the query parameters percent-encoded.
std::string request_url(std::string_view server_url, std::string_view path,
                        const QueryParams& params = {});

// Makes the handle's next transfer a GET, a PATCH whose body is set apart
// (MultipartBody), or a POST of body (which must outlive the transfer),
// with the given headers.
void prepare_get(CURL* easy, const std::string& url, curl_slist* headers);
void prepare_patch(CURL* easy, const std::string& url, curl_slist* headers);
void prepare_post(CURL* easy, const std::string& url, curl_slist* headers, const std::string& body);

// What came of a transfer that libcurl reports done with code, its body
// appended to sink.
TransferResult done_result(CURL* easy, CURLcode code, const char* error_text, const BodySink& sink);

// A transfer stopped by the caller's cancel check, one in which no byte
// moved for the settings' stall timeout, and one still going at its
// deadline.
TransferResult cancelled_result();
TransferResult stalled_result(const ClientSettings& settings);
TransferResult past_deadline_result(std::chrono::milliseconds deadline);

// Bytes sent and received so far, headers included: a transfer whose count
// stands still has stalled.
long long bytes_moved(CURL* easy);

}  // namespace orvelle::service
