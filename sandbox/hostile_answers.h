#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace httplib {
struct Response;
}

// Answers of a faulty or hostile service, for the tests of the client's
// limits: bodies past any reasonable size or without end, headers past
// libcurl's limit, Retry-After texts as they come, uploads acknowledged
// with another success status, and sessions that expire.
namespace orvelle::sandbox {

// What a script adds to an answer (see the Script builders).
struct HostileAnswer {
  std::optional<std::size_t> body_size;  // the body padded with spaces to this size
  bool endless_body = false;             // the body followed by spaces without end
  std::size_t header_bytes = 0;          // a header with a value this long
  std::size_t header_lines_bytes = 0;    // header lines of about 1 KiB each, this much in all
  bool endless_interim = false;          // interim answers (1xx) without end, and no answer
  std::optional<std::string> retry_after_text;
  std::optional<int> success_status;  // in place of 200

  // The status to send for the service's own status.
  int status_for(int status) const {
    return success_status && status == 200 ? *success_status : status;
  }
  // Whether anything is to be done to the headers or the body.
  bool shapes_body() const {
    return body_size || endless_body || header_bytes > 0 || header_lines_bytes > 0;
  }
};

// Writes interim answers (100 Continue and the like, each a whole head) to
// the connection of the request being handled, one after the other, until
// the client goes away or keep_going says no.
void send_interim_answers_without_end(const std::function<bool()>& keep_going);

// Sets the headers and the body of response as hostile asks, body being
// the answer as it would otherwise go out. keep_going is asked before each
// piece of an endless body; the body ends when it says no.
void send_hostile_body(const HostileAnswer& hostile, std::string body, httplib::Response& response,
                       std::function<bool()> keep_going);

// Sessions that end after a number of requests, and sign-ins that stop
// being accepted. Not thread-safe; SandboxServer guards it.
class SessionRules {
 public:
  void expire_after(std::size_t requests) { requests_per_session_ = requests; }
  void limit_sign_ins(std::size_t sign_ins) { sign_ins_left_ = sign_ins; }

  // Counts one request that needs a sign-in; false once the token's
  // session has used up its requests.
  bool use(const std::string& token) {
    if (!requests_per_session_) return true;
    return ++uses_[token] <= *requests_per_session_;
  }
  // Whether a sign-in that hands out token is accepted; when it is, the
  // token starts a new session.
  bool sign_in(const std::string& token) {
    if (sign_ins_left_) {
      if (*sign_ins_left_ == 0) return false;
      --*sign_ins_left_;
    }
    uses_.erase(token);
    return true;
  }

 private:
  std::optional<std::size_t> requests_per_session_;
  std::optional<std::size_t> sign_ins_left_;
  std::map<std::string, std::size_t> uses_;
};

}  // namespace orvelle::sandbox
