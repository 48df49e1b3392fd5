#include "service/curl_transport.h"

#include <algorithm>
#include <new>

#include "service/retry_policy.h"

namespace orvelle::service {
namespace {

// How often a running transfer looks at the cancel request and the clock.
constexpr std::chrono::milliseconds POLL_INTERVAL{50};

// Where the body callback appends, and how much it may.
struct BodySink {
  std::string* body;
  std::size_t cap;
  bool oversized = false;
};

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

// The Retry-After header of the last answer, as sent.
std::string retry_after_header(CURL* easy) {
  curl_header* header = nullptr;
  if (curl_easy_header(easy, "Retry-After", 0, CURLH_HEADER, -1, &header) != CURLHE_OK ||
      header == nullptr || header->value == nullptr) {
    return {};
  }
  return header->value;
}

template <typename Value>
void set_option(CURL* easy, CURLoption option, Value value) {
  const CURLcode code = curl_easy_setopt(easy, option, value);
  if (code != CURLE_OK) {
    throw ServiceError(Failure::local, 0,
                       std::string("libcurl refused an option: ") + curl_easy_strerror(code));
  }
}

class MultiMembership {
 public:
  MultiMembership(CURLM* multi, CURL* easy) : multi_(multi), easy_(easy) {
    code_ = curl_multi_add_handle(multi_, easy_);
  }
  ~MultiMembership() {
    if (code_ == CURLM_OK) curl_multi_remove_handle(multi_, easy_);
  }
  MultiMembership(const MultiMembership&) = delete;
  MultiMembership& operator=(const MultiMembership&) = delete;
  CURLMcode code() const { return code_; }

 private:
  CURLM* multi_;
  CURL* easy_;
  CURLMcode code_;
};

// "4 MiB", "64 KiB": the caps are whole units.
std::string size_text(std::size_t bytes) {
  if (bytes % (1024 * 1024) == 0) return std::to_string(bytes / (1024 * 1024)) + " MiB";
  if (bytes % 1024 == 0) return std::to_string(bytes / 1024) + " KiB";
  return std::to_string(bytes) + " bytes";
}

}  // namespace

CurlTransport::CurlTransport(const ClientSettings& settings) : settings_(settings) {
  ensure_curl_ready();
  multi_.reset(curl_multi_init());
  easy_.reset(curl_easy_init());
  if (!multi_ || !easy_) throw ServiceError(Failure::local, 0, "libcurl could not create a handle");
  CURL* easy = easy_.get();
  // No signals: the process has its own interrupt handlers.
  set_option(easy, CURLOPT_NOSIGNAL, 1L);
  set_option(easy, CURLOPT_ERRORBUFFER, error_text_);
  set_option(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  // Straight to --server: a proxy named in the environment would otherwise
  // receive every request, the password and the token among them.
  set_option(easy, CURLOPT_PROXY, "");
  set_option(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  set_option(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!settings_.ca_file.empty()) {
    // In place of the system's store, not beside it: the folder of
    // certificates libcurl would also look in is turned off.
    set_option(easy, CURLOPT_CAINFO, settings_.ca_file.c_str());
    set_option(easy, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  }
  set_option(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings_.connect_timeout.count()));
  // Paths are sent as the caller encoded them; "/../" is not squashed.
  set_option(easy, CURLOPT_PATH_AS_IS, 1L);
  set_option(easy, CURLOPT_USERAGENT, "orvelle");
  set_option(easy, CURLOPT_WRITEFUNCTION, append_to_body);
}

long long CurlTransport::bytes_moved() const {
  curl_off_t sent = 0;
  curl_off_t received = 0;
  long header_bytes = 0;
  curl_easy_getinfo(easy_.get(), CURLINFO_SIZE_UPLOAD_T, &sent);
  curl_easy_getinfo(easy_.get(), CURLINFO_SIZE_DOWNLOAD_T, &received);
  curl_easy_getinfo(easy_.get(), CURLINFO_HEADER_SIZE, &header_bytes);
  return static_cast<long long>(sent) + static_cast<long long>(received) + header_bytes;
}

TransferResult CurlTransport::perform(std::string& body, const TransferLimits& limits) {
  TransferResult result;
  CURL* easy = easy_.get();
  error_text_[0] = '\0';
  BodySink sink{&body, limits.body_cap};
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &sink);

  MultiMembership membership(multi_.get(), easy);
  if (membership.code() != CURLM_OK) {
    result.code = CURLE_FAILED_INIT;
    result.error = curl_multi_strerror(membership.code());
    return result;
  }

  long long last_bytes = -1;
  const auto start = std::chrono::steady_clock::now();
  auto last_move = start;
  for (;;) {
    int running = 0;
    CURLMcode multi_code = curl_multi_perform(multi_.get(), &running);
    if (multi_code == CURLM_OK) {
      int queued = 0;
      while (CURLMsg* message = curl_multi_info_read(multi_.get(), &queued)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
          result.code = message->data.result;
          if (sink.oversized) {
            result.oversized = true;
            result.error = "it is larger than " + size_text(limits.body_cap);
          } else if (result.code == CURLE_OK) {
            curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &result.status);
            result.retry_after = retry_after_header(easy);
          } else {
            result.error = error_text_[0] != '\0' ? error_text_ : curl_easy_strerror(result.code);
          }
          return result;
        }
      }
    }
    if (multi_code != CURLM_OK) {
      result.code = CURLE_FAILED_INIT;
      result.error = curl_multi_strerror(multi_code);
      return result;
    }
    if (settings_.cancel_requested && settings_.cancel_requested()) {
      result.cancelled = true;
      result.error = "cancelled";
      return result;
    }
    const auto now = std::chrono::steady_clock::now();
    if (const long long moved = bytes_moved(); moved != last_bytes) {
      last_bytes = moved;
      last_move = now;
    }
    const auto quiet = std::chrono::duration_cast<std::chrono::milliseconds>(now - last_move);
    if (quiet >= settings_.stall_timeout) {
      result.stalled = true;
      result.error =
          "the transfer stalled: nothing moved for " + seconds_text(settings_.stall_timeout);
      return result;
    }
    const auto taken = std::chrono::duration_cast<std::chrono::milliseconds>(now - start);
    if (taken >= limits.deadline) {
      result.past_deadline = true;
      result.error = "the request did not end within " + seconds_text(limits.deadline);
      return result;
    }
    const auto wait =
        std::min({POLL_INTERVAL, settings_.stall_timeout - quiet, limits.deadline - taken});
    curl_multi_poll(multi_.get(), nullptr, 0,
                    static_cast<int>(std::max<long long>(wait.count(), 1)), nullptr);
  }
}

}  // namespace orvelle::service
