#include "sandbox/sandbox_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <stdexcept>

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

// Binds a socket to 127.0.0.1:port without listening on it, so that
// connections to the port are refused and no other server can take it.
// Returns the socket, or -1 when the port cannot be bound.
int reserve_port(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // The server's own closed connections linger on the port for a while.
  const int yes = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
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
  if (front_) throw std::runtime_error("the sandbox has already been started");
  release_port();
  {
    std::lock_guard lock(mutex_);
    stopping_ = false;
  }
  RequestHandler& handler = *this;
  auto front = std::make_unique<HttpFront>(handler, options_.limits, options_.tls_certificate,
                                           options_.tls_private_key);
  port_ = front->listen(port);
  front_ = std::move(front);
}

void SandboxServer::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  if (!front_) return;
  front_->stop();
  front_.reset();
  if (port_ > 0 && reserved_port_fd_ < 0) reserved_port_fd_ = reserve_port(port_);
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

void SandboxServer::set_rate_limit(std::size_t per_second) { rate_limit_.set(per_second); }

std::size_t SandboxServer::max_in_flight() const { return in_flight_.most(); }

void SandboxServer::reset_max_in_flight() { in_flight_.reset_most(); }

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

}  // namespace orvelle::sandbox
