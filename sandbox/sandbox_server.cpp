/*
 * Runs a local HTTP or HTTPS service on a background thread and keeps the state that its requests
 * share. start() builds a fresh server, sets up routes and guards, binds the port and waits until
 * the thread serves; stop() wakes waiting requests, closes connections, joins the thread and keeps
 * the port reserved. Users, products, scripts and records sit behind one mutex and outlive a stop,
 * so the next start() goes on with them.
 */
#include "sandbox/sandbox_server.h"

#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <stdexcept>

#include "sandbox/connections.h"
#include "sandbox/guarded_server.h"

namespace orvelle::sandbox {
namespace {

// Changes the ASCII letters by hand, so the result does not depend on the locale and bytes above
// 127 stay as they are.
std::string lower_case(std::string_view text) {
  std::string lower(text);
  std::ranges::transform(lower, lower.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  });
  return lower;
}

std::string random_token() {
  static constexpr char HEX_DIGITS[] = "0123456789abcdef";
  std::random_device device;
  std::string token;
  for (int i = 0; i < 40; ++i) token.push_back(HEX_DIGITS[device() % 16]);
  return token;
}

}  // namespace

std::string RecordedRequest::header(std::string_view name) const {
  // Recorded names are in lower case, so just the asked name is converted. A missing header and
  // one sent empty give the same result.
  const auto found = headers.find(lower_case(name));
  return found == headers.end() ? std::string() : found->second;
}

std::optional<std::string> RecordedRequest::query_value(std::string_view name) const {
  for (const auto& [key, value] : query) {
    if (key == name) return value;
  }
  return std::nullopt;
}

SandboxServer::SandboxServer(SandboxOptions options) : options_(std::move(options)) {
  if (!options_.store.empty()) store_.emplace(options_.store);
}

SandboxServer::~SandboxServer() {
  // stop() may reserve the port, so the descriptor is released after it and not before.
  stop();
  release_port();
}

void SandboxServer::release_port() {
  if (reserved_port_fd_ >= 0) close(reserved_port_fd_);
  reserved_port_fd_ = -1;
}

void SandboxServer::start(int port) {
  if (thread_.joinable()) throw std::runtime_error("the sandbox has already been started");
  // The descriptor that stop() left holding the port has to go before the same port is bound
  // again.
  release_port();
  {
    std::lock_guard lock(mutex_);
    // Left true from an earlier stop(), this would make pause() return false at once.
    stopping_ = false;
  }
  server_ =
      make_guarded_server(options_.limits, options_.tls_certificate, options_.tls_private_key);
  if (!server_->is_valid())
    throw std::runtime_error("the sandbox cannot serve with these settings");
  route();
  guard_requests();
  // Headers and body go out in separate writes; without this each answer
  // would wait for the client's delayed acknowledgement.
  server_->set_tcp_nodelay(true);

  const std::string host = "127.0.0.1";
  // bind_to_port() tells just success or failure, so its answer is turned into the port or -1 to
  // match what bind_to_any_port() returns.
  port_ =
      port == 0 ? server_->bind_to_any_port(host) : (server_->bind_to_port(host, port) ? port : -1);
  if (port_ <= 0) throw std::runtime_error("the sandbox cannot listen on " + host);
  widen_backlog(*server_);

  thread_ = std::thread([this] {
    block_signals_in_this_thread();
    server_->listen_after_bind();
  });
  // stop() only takes effect once the server runs.
  for (int i = 0; i < 5000 && !server_->is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // After 5000 waits of 1 ms, at least five seconds, the start counts as failed; stop() joins the
  // thread, which would otherwise make a later start() throw.
  if (!server_->is_running()) {
    stop();
    throw std::runtime_error("the sandbox did not start");
  }
}

void SandboxServer::stop() {
  {
    // Set under the lock, so that a pause() between its check and its wait cannot miss the
    // wake-up. The lock is dropped before the join, since requests may need it to finish.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stopping_changed_.notify_all();
  if (server_) server_->stop();
  // Idle kept-alive connections would otherwise hold the server thread for
  // seconds, and could still be answered.
  if (port_ > 0) shut_down_connections(port_);
  if (thread_.joinable()) {
    thread_.join();
    // port_ keeps its value, so url() still names the old address. A repeated stop() finds no
    // thread to join and reserves nothing twice.
    if (port_ > 0 && reserved_port_fd_ < 0) reserved_port_fd_ = reserve_port(port_);
  }
}

std::string SandboxServer::url() const {
  const bool tls = !options_.tls_certificate.empty();
  return std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

std::string SandboxServer::add_user(const std::string& email, const std::string& password,
                                    std::string token) {
  if (token.empty()) token = random_token();
  std::lock_guard lock(mutex_);
  catalog_.add_user(email, password, token);
  return token;
}

void SandboxServer::add_token(const std::string& token) {
  std::lock_guard lock(mutex_);
  catalog_.add_token(token);
}

void SandboxServer::add_product(const Product& product) {
  std::lock_guard lock(mutex_);
  catalog_.add_product(product);
}

void SandboxServer::add_products(const std::vector<Product>& products) {
  std::lock_guard lock(mutex_);
  // Goes to the catalog directly, because add_product() would lock the same mutex a second time.
  // Holding one lock for the whole list keeps other threads from seeing half of it.
  for (const Product& product : products) catalog_.add_product(product);
}

void SandboxServer::script_lookup(const std::string& sku, Script script) {
  std::lock_guard lock(mutex_);
  // Replaces an earlier script for the SKU as a whole, with whatever counts it had left.
  lookup_scripts_[sku] = std::move(script);
}

void SandboxServer::script_upload(const std::string& product_id, Script script) {
  std::lock_guard lock(mutex_);
  upload_scripts_[product_id] = std::move(script);
}

void SandboxServer::script_path(const std::string& path, Script script) {
  std::lock_guard lock(mutex_);
  path_scripts_[path] = std::move(script);
}

void SandboxServer::set_slowdown(std::chrono::milliseconds delay) {
  std::lock_guard lock(mutex_);
  slowdown_ = delay;
}

std::vector<RecordedRequest> SandboxServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t SandboxServer::request_count() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

std::optional<StoredImage> SandboxServer::image(const std::string& product_id) const {
  std::lock_guard lock(mutex_);
  const auto found = images_.find(product_id);
  if (found == images_.end()) return std::nullopt;
  return found->second;
}

std::map<std::string, StoredImage> SandboxServer::images() const {
  std::lock_guard lock(mutex_);
  return images_;
}

bool SandboxServer::pause(std::chrono::milliseconds delay) {
  std::unique_lock lock(mutex_);
  // wait_for() returns the flag's value, hence the negation: true after the full delay, false as
  // soon as the flag is set, or at once if it already was. The mutex is free during the wait, so
  // other requests go on; the caller must not hold it.
  return !stopping_changed_.wait_for(lock, delay, [this] { return stopping_; });
}

}  // namespace orvelle::sandbox
