#include "sandbox/hostile_answers.h"

#include <httplib.h>

#include <algorithm>

#include "sandbox/guarded_connection.h"
#include "sandbox/sandbox_server.h"

namespace orvelle::sandbox {

void send_interim_answers_without_end(const std::function<bool()>& keep_going) {
  static const std::string HEADS[] = {
      "HTTP/1.1 100 Continue\r\n\r\n",
      "HTTP/1.1 102 Processing\r\n\r\n",
      "HTTP/1.1 103 Early Hints\r\nLink: </image.css>; rel=preload\r\n\r\n",
  };
  GuardedConnection* connection = GuardedConnection::current();
  for (std::size_t i = 0; connection != nullptr && keep_going(); ++i) {
    const std::string& head = HEADS[i % std::size(HEADS)];
    if (connection->write(head.data(), head.size()) < 0) return;
  }
}

void send_hostile_body(const HostileAnswer& hostile, std::string body, httplib::Response& response,
                       std::function<bool()> keep_going) {
  if (hostile.header_bytes > 0) {
    response.set_header("X-Padding", std::string(hostile.header_bytes, 'x'));
  }
  // "X-Pad-1: aaa...\r\n" and on, each line about 1 KiB.
  constexpr std::size_t LINE = 1024;
  std::size_t lines_bytes = 0;
  for (int i = 1; lines_bytes < hostile.header_lines_bytes; ++i) {
    const std::string name = "X-Pad-" + std::to_string(i);
    const std::size_t around = name.size() + 4;  // ": " and the line break
    const std::size_t line =
        std::min(LINE, std::max(hostile.header_lines_bytes - lines_bytes, around + 1));
    response.set_header(name, std::string(line - around, 'a'));
    lines_bytes += line;
  }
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
