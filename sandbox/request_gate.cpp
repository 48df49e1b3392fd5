// What the sandbox decides about a request before its body is read.
#include <httplib.h>

#include <charconv>

#include "sandbox/guarded_connection.h"
#include "sandbox/sandbox_paths.h"
#include "sandbox/sandbox_server.h"
#include "sandbox/url_decoding.h"

namespace orvelle::sandbox {
namespace {

bool has_body(const httplib::Request& raw) {
  return raw.has_header("Transfer-Encoding") ||
         (raw.has_header("Content-Length") && raw.get_header_value("Content-Length") != "0");
}

// The announced length, or nothing when there is none or it cannot be
// read (the HTTP library then refuses the request itself).
std::optional<std::size_t> announced_length(const httplib::Request& raw) {
  if (!raw.has_header("Content-Length")) return std::nullopt;
  const std::string text = raw.get_header_value("Content-Length");
  std::size_t length = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), length);
  if (error == std::errc::result_out_of_range) return std::numeric_limits<std::size_t>::max();
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return length;
}

void close_after_answer(httplib::Response& response) {
  response.set_header("Connection", "close");
  if (GuardedConnection* connection = GuardedConnection::current()) {
    connection->close_after_answer();
  }
}

}  // namespace

void SandboxServer::guard_requests() {
  server_->set_pre_routing_handler(
      [this](const httplib::Request& raw, httplib::Response& response) {
        return answered_before_body(raw, response) ? httplib::Server::HandlerResponse::Handled
                                                   : httplib::Server::HandlerResponse::Unhandled;
      });
  // A client that waits to be told to continue is answered instead, when
  // the body would not be read.
  server_->set_expect_100_continue_handler(
      [this](const httplib::Request& raw, httplib::Response& response) {
        return answered_before_body(raw, response) && response.status > 0 ? response.status : 100;
      });
  // The library answers a body it could not read in full with 400; this
  // turns that answer into 413 when the limit stopped it.
  server_->set_error_handler(httplib::Server::HandlerWithResponse(
      [this](const httplib::Request& raw, httplib::Response& response) {
        return answered_body_over_limit(raw, response)
                   ? httplib::Server::HandlerResponse::Handled
                   : httplib::Server::HandlerResponse::Unhandled;
      }));
}

bool SandboxServer::answered_before_body(const httplib::Request& raw, httplib::Response& response) {
  if (!has_body(raw)) return false;
  const std::string_view raw_path = std::string_view(raw.target).substr(0, raw.target.find('?'));
  if (percent_decode(raw_path, false) != LOGIN_PATH) {
    RecordedRequest credentials;
    credentials.headers.emplace("authorization", raw.get_header_value("Authorization"));
    bool accepted = false;
    {
      std::lock_guard lock(mutex_);
      accepted = signed_in(credentials);
    }
    if (!accepted) {
      // The answer to a client without a valid token never depends on the
      // body, so none of it is read.
      close_after_answer(response);
      serve(raw, response);
      return true;
    }
  }
  const auto length = announced_length(raw);
  if (length && *length > options_.limits.max_body) {
    close_after_answer(response);
    refuse_body(raw, response);
    return true;
  }
  return false;
}

bool SandboxServer::answered_body_over_limit(const httplib::Request& raw,
                                             httplib::Response& response) {
  GuardedConnection* connection = GuardedConnection::current();
  if (connection == nullptr || !connection->body_over_limit()) return false;
  close_after_answer(response);
  refuse_body(raw, response);
  return true;
}

void SandboxServer::refuse_body(const httplib::Request& raw, httplib::Response& response) {
  response.status = 413;
  response.set_content(R"({"detail": "The request's body is larger than the service takes."})",
                       "application/json");
  std::lock_guard lock(mutex_);
  if (options_.trace) options_.trace(raw.method + " " + raw.target + " 413");
}

}  // namespace orvelle::sandbox
