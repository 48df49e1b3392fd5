// What the sandbox decides about a request before its body is read.
#include "sandbox/sandbox_paths.h"
#include "sandbox/sandbox_server.h"
#include "sandbox/url_decoding.h"

namespace orvelle::sandbox {
namespace {

nlohmann::json::string_t detail_text(std::string_view detail) {
  return nlohmann::json{{"detail", detail}}.dump();
}

}  // namespace

// Settles from the head alone the body's cap, a possible answer before the body and a possible
// hold partway through it. A head that can have no body leaves the last two unset.
HeadDecision SandboxServer::on_head(const RequestHead& head) {
  HeadDecision decision;
  const std::string_view raw_path = std::string_view(head.target).substr(0, head.target.find('?'));
  // Compared after decoding, as answer_for compares request.path, so a percent-encoded spelling of
  // the sign-in path gets the sign-in cap too.
  const bool sign_in = percent_decode(raw_path, false) == LOGIN_PATH;
  decision.body_cap = sign_in ? options_.limits.max_sign_in_body : options_.limits.max_body;
  if (!head.may_have_body()) return decision;

  RecordedRequest request = describe(head);
  bool accepted = false;
  std::optional<std::size_t> hold_after;
  {
    // Guards the token and script lookups. The hold's limit is copied out because the script may
    // change once the lock is gone, and the block ends here because serve takes mutex_ itself.
    std::lock_guard lock(mutex_);
    accepted = sign_in || signed_in(request);
    if (const Script* script = script_for(request); script != nullptr && head.method == "PATCH") {
      hold_after = script->hold_after_body_bytes;
    }
  }
  if (!accepted) {
    // The answer to a client without a valid token never depends on the
    // body, whatever its framing, so none of it is read.
    auto arrival = std::make_shared<Arrival>();
    arrival->request = std::move(request);
    decision.answer = serve(std::move(arrival));
    return decision;
  }
  if (hold_after) {
    const std::optional<std::string> boundary = form_boundary(head.field("Content-Type"));
    // The callback owns copies of all it needs but the server, as it runs after on_head has
    // returned. For a form it counts the contents, not the boundaries and part headers: with a
    // limit of 1000, 999 received bytes let the body go on, while 1000 record the request and hold
    // it.
    decision.hold = [this, request = std::move(request), limit = *hold_after,
                     boundary](std::string_view body) {
      const std::size_t received = boundary ? form_contents_received(body, *boundary) : body.size();
      if (received < limit) return false;
      hold(request, received);
      return true;
    };
  }
  return decision;
}

void SandboxServer::hold(RecordedRequest request, std::size_t received) {
  request.body_size = received;
  std::lock_guard lock(mutex_);
  if (options_.trace) options_.trace(request.method + " " + request.target + " held");
  if (options_.keep_records) requests_.push_back(std::move(request));
}

Reply SandboxServer::body_too_large(const RequestHead& head) {
  return traced_refusal(head, 413, "The request's body is larger than the service takes.");
}

Reply SandboxServer::body_too_slow(const RequestHead& head) {
  return traced_refusal(head, 408, "The request's body did not arrive in time.");
}

// Goes round serve, so a refusal is traced but neither recorded nor counted by the rate limit. The
// connection closes because unread bytes of the body would otherwise be taken for the next
// request.
Reply SandboxServer::traced_refusal(const RequestHead& head, int status, const char* detail) {
  Reply reply;
  reply.status = status;
  reply.body = detail_text(detail);
  reply.close = true;
  std::lock_guard lock(mutex_);
  if (options_.trace)
    options_.trace(head.method + " " + head.target + " " + std::to_string(status));
  return reply;
}

}  // namespace orvelle::sandbox
