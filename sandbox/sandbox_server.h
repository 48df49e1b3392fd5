#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "sandbox/catalog.h"
#include "sandbox/form_data.h"
#include "sandbox/hostile_answers.h"
#include "sandbox/http_front.h"
#include "sandbox/image_store.h"
#include "sandbox/request_pacing.h"
#include "sandbox/service_limits.h"

// A small local product service that speaks the protocol the command
// expects: sign-in by e-mail and password or by token, product lookup by
// exact SKU, and image upload. It serves on a loopback port from a
// background thread, can be told how to misbehave, and records every request
// it receives. Every member function may be called from any thread.
namespace orvelle::sandbox {

// How the sandbox answers the requests a script applies to. Each request
// first uses up the dropped connections, then the transient failures, then
// the answers cut after their headers, and then gets the real answer (or the
// fixed one). Built in steps:
// Script().fail_first(2, 429, 1).delay_each(std::chrono::seconds(1)).
struct Script {
  // Replaces the real answer; the body defaults to a short JSON error.
  Script& answer_with(int fixed_status, std::optional<std::string> fixed_body = std::nullopt) {
    status = fixed_status;
    body = std::move(fixed_body);
    return *this;
  }
  // Answers the first requests with failing_status (503, 429, 502, 504),
  // sending Retry-After (whole seconds) when given.
  Script& fail_first(int times, int failing_status = 503,
                     std::optional<int> retry_after_seconds = std::nullopt) {
    transient_failures = times;
    transient_status = failing_status;
    retry_after = retry_after_seconds;
    return *this;
  }
  // Closes the connection of the first requests without an answer.
  Script& drop_first(int times) {
    dropped_connections = times;
    return *this;
  }
  // Sends the status line and headers of the first answers (real or
  // fixed, so an upload is stored), then closes the connection before the
  // body.
  Script& cut_after_headers_first(int times) {
    cut_answers = times;
    return *this;
  }
  // Reads no more of a request's body once this many bytes (of the file
  // contents, for a multipart body) have arrived, and leaves the request
  // unanswered until the sandbox stops, which resets its connection: a
  // service that goes away in the middle of an upload.
  Script& hold_body_after(std::size_t bytes) {
    hold_after_body_bytes = bytes;
    return *this;
  }
  // Waits before every answer (or drop).
  Script& delay_each(std::chrono::milliseconds wait) {
    delay = wait;
    return *this;
  }
  // Sends every answer's body in pieces with a pause before each: slow,
  // but never still for long.
  Script& trickle(int pieces, std::chrono::milliseconds pause) {
    trickle_pieces = pieces;
    trickle_pause = pause;
    return *this;
  }

  // Hostile answers (see hostile_answers.h). The answer's body padded with
  // spaces to size bytes: still the same JSON, only larger.
  Script& pad_body_to(std::size_t size) {
    hostile.body_size = size;
    return *this;
  }
  // The answer's body followed by spaces without end.
  Script& endless_body() {
    hostile.endless_body = true;
    return *this;
  }
  // A header of this many bytes in every answer.
  Script& huge_header(std::size_t bytes) {
    hostile.header_bytes = bytes;
    return *this;
  }
  // The Retry-After of the transient failures, as this text.
  Script& retry_after_as(std::string text) {
    hostile.retry_after_text = std::move(text);
    return *this;
  }
  // A stored upload (or any real answer 200) answered with this status
  // instead, such as 201 or 204 (which goes without a body).
  Script& succeed_with(int success_status) {
    hostile.success_status = success_status;
    return *this;
  }
  // Every whole answer sent once more on the same connection, status line,
  // headers and body, as a write of its own about 10 ms after the first
  // has gone out: spare bytes that arrive while the connection waits. The
  // connection stays open, and its next request is read and answered as
  // usual.
  Script& answer_twice() {
    hostile.twice = true;
    return *this;
  }
  // Ordinary header lines of about 1 KiB each in the answer ("X-Pad-1:
  // aaa…", "X-Pad-2: …"), adding up to total_bytes.
  Script& header_lines(std::size_t total_bytes) {
    hostile.header_line_bytes = total_bytes;
    return *this;
  }
  // The request (read whole) answered only with interim answers
  // ("HTTP/1.1 100 Continue" and the like, each a whole head) without end,
  // until the client goes away.
  Script& endless_interim_answers() {
    hostile.endless_interim = true;
    return *this;
  }

  std::optional<int> status;
  std::optional<std::string> body;
  int transient_failures = 0;
  int transient_status = 503;
  std::optional<int> retry_after;
  int dropped_connections = 0;
  int cut_answers = 0;
  std::optional<std::size_t> hold_after_body_bytes;
  std::chrono::milliseconds delay{0};
  int trickle_pieces = 0;
  std::chrono::milliseconds trickle_pause{0};
  HostileAnswer hostile;
};

// The file part of an upload as it arrived.
struct ReceivedPart {
  std::string name;
  std::string file_name;
  std::string content_type;
  std::size_t size = 0;
};

struct RecordedRequest {
  std::string method;
  std::string target;                                      // as sent, still percent-encoded
  std::string path;                                        // decoded
  std::vector<std::pair<std::string, std::string>> query;  // decoded, in order
  std::multimap<std::string, std::string> headers;         // names in lower case
  std::vector<ReceivedPart> parts;
  std::size_t body_size = 0;  // body bytes that arrived (file contents, if multipart)
  int remote_port = 0;        // tells the client's connections apart
  // When it arrived (with its body, for an upload), and how many requests
  // were being served then, itself included.
  std::chrono::steady_clock::time_point arrived{};
  std::size_t in_flight = 0;
  // When its answer went out (or the connection was dropped); unset while
  // unanswered.
  std::optional<std::chrono::steady_clock::time_point> answered;
  // The answer's status; 0 while unanswered and when no whole answer went
  // out (a dropped connection, an answer cut after its headers, a held
  // request, interim answers without end).
  int status = 0;

  // The first value of a header (name in any case), or empty.
  std::string header(std::string_view name) const;
  // The first value of a query parameter, if sent.
  std::optional<std::string> query_value(std::string_view name) const;
};

struct StoredImage {
  std::string file_name;
  std::string content_type;
  std::string bytes;
};

struct SandboxOptions {
  // Where uploaded images are written as well, one folder per product id;
  // empty keeps them in memory only.
  std::filesystem::path store;
  // Certificate and key (PEM files) to serve HTTPS instead of HTTP.
  std::filesystem::path tls_certificate;
  std::filesystem::path tls_private_key;
  // Told one line per request ("GET /api/v2/products/?sku__exact=A-1 200").
  std::function<void(const std::string&)> trace;
  // Whether requests() and images() keep what arrived. Long benchmark runs
  // turn it off, so that the service's memory does not grow with the rows.
  bool keep_records = true;
  // What one client may cost the service.
  ServiceLimits limits;
};

class SandboxServer : private RequestHandler {
 public:
  explicit SandboxServer(SandboxOptions options = {});
  // Stops the server when it still runs.
  ~SandboxServer() override;
  SandboxServer(const SandboxServer&) = delete;
  SandboxServer& operator=(const SandboxServer&) = delete;

  // Listens on 127.0.0.1 (port 0: any free port) and serves from
  // background threads. May be called again after stop(), like a service
  // that comes back: products, users, scripts and records are kept, and the
  // port is a new one unless given. Throws std::runtime_error when it
  // cannot, naming the port when another server has it.
  void start(int port = 0);
  // Closes the listening socket and every open connection and waits for
  // the server threads; later connections are refused. The port stays
  // reserved until start() or destruction, so that no other server takes
  // it and a client that comes back finds nothing there. Idempotent.
  void stop();

  int port() const { return port_; }
  // "http://127.0.0.1:PORT" (or https).
  std::string url() const;

  // A user who signs in with the password and then acts with the token
  // (generated when empty). Returns the token.
  std::string add_user(const std::string& email, const std::string& password,
                       std::string token = {});
  // A UAT token that the service accepts.
  void add_token(const std::string& token);
  void add_product(const Product& product);
  void add_products(const std::vector<Product>& products);

  // Scripts for lookups of one SKU, uploads to one product id (as text:
  // "17" or the text id), or any request to one decoded path.
  void script_lookup(const std::string& sku, Script script);
  void script_upload(const std::string& product_id, Script script);
  void script_path(const std::string& path, Script script);
  // Waited before answering every request.
  void set_slowdown(std::chrono::milliseconds delay);
  // Answers 429 with Retry-After: 1 to the requests beyond per_second in
  // each second; 0 lifts the limit.
  void set_rate_limit(std::size_t per_second);
  // The most requests that were being served at the same time, from
  // arrival to answer, since the start or reset_max_in_flight.
  std::size_t max_in_flight() const;
  void reset_max_in_flight();
  // A service whose sessions expire: after this many lookups and uploads a
  // token is answered 401, until a sign-in with the password hands it out
  // again (a UAT token never comes back).
  void expire_sessions_after(std::size_t requests);
  // Accepts only this many more sign-ins with a password.
  void limit_sign_ins(std::size_t sign_ins);
  // Lookups answer with every product, whatever SKU they ask for.
  void ignore_sku_filter();

  // Every request received so far, in the order of arrival (none unless
  // keep_records).
  std::vector<RecordedRequest> requests() const;
  std::size_t request_count() const;
  std::optional<StoredImage> image(const std::string& product_id) const;
  std::map<std::string, StoredImage> images() const;

 private:
  struct Answer;
  // A request with its body and, for a form, its parts.
  struct Arrival {
    RecordedRequest request;
    std::string body;
    std::vector<FormPart> parts;
  };

  // What the front asks of the service (request_gate.cpp decides before
  // the body: a request with a body from a client that is not signed in is
  // answered without reading it, sign-in excepted; sandbox_answers.cpp
  // answers).
  HeadDecision on_head(const RequestHead& head) override;
  Deferred answer(const RequestHead& head, std::string body) override;
  Reply body_too_large(const RequestHead& head) override;
  Reply body_too_slow(const RequestHead& head) override;
  // The request as the records keep it, without its body.
  static RecordedRequest describe(const RequestHead& head);
  // Records a request whose body is held part-way, and traces it.
  void hold(RecordedRequest request, std::size_t received);
  // Records the request and decides on the scripts at once; the answer
  // itself comes after the wait they and the slowdown ask for.
  Deferred serve(std::shared_ptr<Arrival> arrival);
  Reply traced_refusal(const RequestHead& head, int status, const char* detail);
  // The service's own answer. The ones below take the lock as held.
  Answer answer_for(const Arrival& arrival);
  Answer sign_in(const std::string& body);
  Answer check_token(const RecordedRequest& request) const;
  Answer lookup(const RecordedRequest& request);
  Answer upload(const Arrival& arrival, const std::string& product_id);
  bool signed_in(const RecordedRequest& request) const;
  // Counts a request of a signed-in token; false once its session ended.
  bool session_goes_on(const RecordedRequest& request);
  Script* script_for(const RecordedRequest& request);
  void release_port();

  SandboxOptions options_;
  std::unique_ptr<HttpFront> front_;
  int port_ = 0;
  int reserved_port_fd_ = -1;

  mutable std::mutex mutex_;
  bool stopping_ = false;
  Catalog catalog_;
  std::map<std::string, Script> lookup_scripts_;
  std::map<std::string, Script> upload_scripts_;
  std::map<std::string, Script> path_scripts_;
  std::chrono::milliseconds slowdown_{0};
  RateLimit rate_limit_;
  InFlightGauge in_flight_;
  SessionRules sessions_;
  bool ignore_sku_filter_ = false;
  std::vector<RecordedRequest> requests_;
  std::map<std::string, StoredImage> images_;
  std::optional<ImageStore> store_;
};

}  // namespace orvelle::sandbox
