#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sandbox/http_front.h"

// Answers of a faulty or hostile service, for the tests of the client's
// limits: bodies past any reasonable size or without end, headers past
// libcurl's limit, Retry-After texts as they come, uploads acknowledged
// with another success status, answers sent twice or never ended by a
// final one, and sessions that expire.
namespace orvelle::sandbox {

// What a script adds to an answer (see the Script builders).
struct HostileAnswer {
  std::optional<std::size_t> body_size;  // the body padded with spaces to this size
  bool endless_body = false;             // the body followed by spaces without end
  std::size_t header_bytes = 0;          // a header with a value this long
  std::size_t header_line_bytes = 0;     // header lines of about 1 KiB adding up to this
  std::optional<std::string> retry_after_text;
  std::optional<int> success_status;  // in place of 200
  bool twice = false;                 // a whole answer sent once more
  bool endless_interim = false;       // interim answers without end, never a final one

  // The status to send for the service's own status.
  int status_for(int status) const {
    return success_status && status == 200 ? *success_status : status;
  }
};

// Adds to reply, the service's answer as it would otherwise go out, what
// hostile asks.
void shape_hostile_reply(const HostileAnswer& hostile, Reply& reply);

// Header lines "X-Pad-1: aaa…", "X-Pad-2: …" of about 1 KiB each, name,
// ": ", value and line break adding up to total_bytes (the last takes what
// is left; a total too small for one line gives one with an empty value).
std::vector<std::pair<std::string, std::string>> padding_header_lines(std::size_t total_bytes);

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
