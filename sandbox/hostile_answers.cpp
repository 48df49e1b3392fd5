/*
 * Pads answers or streams them without end as a HostileAnswer asks, and sets the switches of
 * SandboxServer for session limits and the SKU filter, each under mutex_.
 */
#include "sandbox/hostile_answers.h"

#include <httplib.h>

#include <algorithm>

#include "sandbox/sandbox_server.h"

namespace orvelle::sandbox {

void send_hostile_body(const HostileAnswer& hostile, std::string body, httplib::Response& response,
                       std::function<bool()> keep_going) {
  if (hostile.header_bytes > 0) {
    response.set_header("X-Padding", std::string(hostile.header_bytes, 'x'));
  }
  // Grows only: a longer body goes out uncut. Spaces after a JSON text keep it valid.
  if (hostile.body_size && body.size() < *hostile.body_size) body.resize(*hostile.body_size, ' ');
  if (!hostile.endless_body) {
    response.set_content(body, "application/json");
    return;
  }
  // As fast as the client takes it, until it goes away or the sandbox stops.
  response.set_chunked_content_provider(
      "application/json",
      [body = std::move(body), keep_going](std::size_t offset, httplib::DataSink& sink) {
        static const std::string SPACES(64 * 1024, ' ');
        if (!keep_going()) return false;
        if (offset < body.size()) return sink.write(body.data() + offset, body.size() - offset);
        return sink.write(SPACES.data(), SPACES.size());
      });
}

void SandboxServer::expire_sessions_after(std::size_t requests) {
  std::lock_guard lock(mutex_);
  sessions_.expire_after(requests);
}

void SandboxServer::limit_sign_ins(std::size_t sign_ins) {
  std::lock_guard lock(mutex_);
  sessions_.limit_sign_ins(sign_ins);
}

void SandboxServer::ignore_sku_filter() {
  std::lock_guard lock(mutex_);
  ignore_sku_filter_ = true;
}

// Takes no lock, unlike the setters above, so the caller must hold mutex_ while the use is
// counted.
bool SandboxServer::session_goes_on(const RecordedRequest& request) {
  constexpr std::string_view SCHEME = "Token ";
  const std::string authorization = request.header("Authorization");
  // The min keeps substr from throwing on a header shorter than the scheme: "Tok" is cut at 3 and
  // gives an empty token.
  return sessions_.use(authorization.substr(std::min(SCHEME.size(), authorization.size())));
}

}  // namespace orvelle::sandbox
