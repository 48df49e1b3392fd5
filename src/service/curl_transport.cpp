#include "service/curl_transport.h"

#include <algorithm>
#include <new>

#include "service/curl_easy_setup.h"
#include "service/retry_policy.h"

namespace orvelle::service {
namespace {

// How often a running transfer looks at the cancel request and the clock.
constexpr std::chrono::milliseconds POLL_INTERVAL{50};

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

}  // namespace

CurlTransport::CurlTransport(const ClientSettings& settings) : settings_(settings) {
  ensure_curl_ready();
  multi_.reset(curl_multi_init());
  easy_.reset(curl_easy_init());
  if (!multi_ || !easy_) throw ServiceError(Failure::local, 0, "libcurl could not create a handle");
  set_common_options(easy_.get(), settings_, error_text_);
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
          return done_result(easy, message->data.result, error_text_, sink);
        }
      }
    }
    if (multi_code != CURLM_OK) {
      result.code = CURLE_FAILED_INIT;
      result.error = curl_multi_strerror(multi_code);
      return result;
    }
    if (settings_.cancel_requested && settings_.cancel_requested()) return cancelled_result();
    const auto now = std::chrono::steady_clock::now();
    if (const long long moved = bytes_moved(easy); moved != last_bytes) {
      last_bytes = moved;
      last_move = now;
    }
    const auto quiet = std::chrono::duration_cast<std::chrono::milliseconds>(now - last_move);
    if (quiet >= settings_.stall_timeout) return stalled_result(settings_);
    const auto taken = std::chrono::duration_cast<std::chrono::milliseconds>(now - start);
    if (taken >= limits.deadline) return past_deadline_result(limits.deadline);
    const auto wait =
        std::min({POLL_INTERVAL, settings_.stall_timeout - quiet, limits.deadline - taken});
    curl_multi_poll(multi_.get(), nullptr, 0,
                    static_cast<int>(std::max<long long>(wait.count(), 1)), nullptr);
  }
}

}  // namespace orvelle::service
