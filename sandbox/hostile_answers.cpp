#include "sandbox/hostile_answers.h"

#include <algorithm>

#include "sandbox/sandbox_server.h"

namespace orvelle::sandbox {

void shape_hostile_reply(const HostileAnswer& hostile, Reply& reply) {
  if (reply.delivery == Reply::Delivery::dropped) return;
  if (hostile.header_bytes > 0) {
    reply.fields.emplace_back("X-Padding", std::string(hostile.header_bytes, 'x'));
  }
  for (auto& line : padding_header_lines(hostile.header_line_bytes)) {
    reply.fields.push_back(std::move(line));
  }
  if (hostile.body_size && reply.body.size() < *hostile.body_size) {
    reply.body.resize(*hostile.body_size, ' ');
  }
  reply.twice = hostile.twice;
  // As fast as the client takes them, until it goes away or the sandbox
  // stops.
  if (hostile.endless_body) reply.delivery = Reply::Delivery::endless_body;
  if (hostile.endless_interim) reply.delivery = Reply::Delivery::endless_interim;
}

std::vector<std::pair<std::string, std::string>> padding_header_lines(std::size_t total_bytes) {
  constexpr std::size_t LINE = 1024;
  std::vector<std::pair<std::string, std::string>> lines;
  std::size_t left = total_bytes;
  for (std::size_t n = 1; left > 0; ++n) {
    std::string name = "X-Pad-" + std::to_string(n);
    const std::size_t framing = name.size() + 4;  // ": " and the line break
    const std::size_t line = left < 2 * LINE ? left : LINE;
    const std::size_t value = line > framing ? line - framing : 0;
    lines.emplace_back(std::move(name), std::string(value, 'a'));
    left -= std::min(left, framing + value);
  }
  return lines;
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

bool SandboxServer::session_goes_on(const RecordedRequest& request) {
  constexpr std::string_view SCHEME = "Token ";
  const std::string authorization = request.header("Authorization");
  return sessions_.use(authorization.substr(std::min(SCHEME.size(), authorization.size())));
}

}  // namespace orvelle::sandbox
