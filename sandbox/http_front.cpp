// Listening, the threads, the cap on connections and stopping; each
// connection is served by front_connection.cpp.
#include "sandbox/http_front.h"

#include <openssl/crypto.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/version.hpp>
#include <cerrno>
#include <stdexcept>
#include <thread>

#include "sandbox/front_connection.h"

namespace orvelle::sandbox {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using error_code = boost::system::error_code;

// Threads that serve the connections, each with an I/O context of its own
// and every connection on one of them: one context shared by several
// threads costs several times the CPU in waking them for each other. The
// work of a connection is a copy or two of what arrives, so a few serve as
// many as the sandbox admits.
unsigned int thread_count() { return std::clamp(std::thread::hardware_concurrency(), 2u, 4u); }

// How long to wait before accepting again after a failed accept (out of
// descriptors, say), rather than spin on it.
constexpr std::chrono::milliseconds ACCEPT_RETRY{50};

// Writing to a cut connection must not end the process, and interrupts
// belong to the thread that started the front.
void block_signals_in_this_thread() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGPIPE);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

bool same_letters(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return lower(x) == lower(y);
  });
}

}  // namespace

std::string RequestHead::field(std::string_view name) const {
  for (const auto& [field_name, value] : fields) {
    if (same_letters(field_name, name)) return value;
  }
  return {};
}

struct HttpFront::State {
  State(RequestHandler& handler, const ServiceLimits& limits)
      : ios(make_ios()),
        connections(limits.max_connections),
        context{handler, limits, connections},
        acceptor(*ios.front()),
        retry(acceptor.get_executor()) {}

  static std::vector<std::unique_ptr<net::io_context>> make_ios() {
    std::vector<std::unique_ptr<net::io_context>> made;
    for (unsigned int i = 0; i < thread_count(); ++i) made.push_back(std::make_unique<net::io_context>(1));
    return made;
  }

  // Accepts what has arrived whenever the listening socket is ready. The
  // accept is the system's, because Asio's leaves the new descriptor open
  // across exec: a child process started meanwhile (the tests start the
  // command) would hold the connection open after the sandbox closes it.
  void accept() {
    acceptor.async_wait(tcp::acceptor::wait_read, [this](error_code error) {
      if (error == net::error::operation_aborted || !acceptor.is_open()) return;
      while (!error) {
        const int fd = ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
          if (errno == EAGAIN || errno == EWOULDBLOCK) break;
          if (errno == EINTR || errno == ECONNABORTED) continue;
          // Out of descriptors, say: try again in a moment rather than spin.
          retry.expires_after(ACCEPT_RETRY);
          retry.async_wait([this](error_code waited) {
            if (!waited) accept();
          });
          return;
        }
        tcp::socket socket(*ios[next_io++ % ios.size()]);
        socket.assign(tcp::v4(), fd, error);
        if (!error) front::serve_connection(std::move(socket), tls ? &*tls : nullptr, context);
        error = {};
      }
      accept();
    });
  }

  std::vector<std::unique_ptr<net::io_context>> ios;
  std::size_t next_io = 0;
  // Held connections wait with no operation pending: without these the
  // threads could run out of work, and return, before stop() has reset
  // them.
  std::vector<net::executor_work_guard<net::io_context::executor_type>> running;
  std::optional<net::ssl::context> tls;
  front::LiveConnections connections;
  front::FrontContext context;
  tcp::acceptor acceptor;
  net::steady_timer retry;
  std::vector<std::thread> threads;
  bool stopped = false;
};

HttpFront::HttpFront(RequestHandler& handler, const ServiceLimits& limits,
                     const std::filesystem::path& certificate,
                     const std::filesystem::path& private_key)
    : state_(std::make_unique<State>(handler, limits)) {
  if (certificate.empty()) return;
  auto& tls = state_->tls.emplace(net::ssl::context::tls_server);
  tls.set_options(net::ssl::context::default_workarounds | net::ssl::context::no_sslv2 |
                  net::ssl::context::no_sslv3);
  error_code error;
  tls.use_certificate_chain_file(certificate.string(), error);
  if (error) {
    throw std::runtime_error("cannot serve HTTPS with the certificate " + certificate.string() +
                             ": " + error.message());
  }
  tls.use_private_key_file(private_key.string(), net::ssl::context::pem, error);
  if (error) {
    throw std::runtime_error("cannot serve HTTPS with the key " + private_key.string() + ": " +
                             error.message());
  }
}

HttpFront::~HttpFront() { stop(); }

int HttpFront::listen(int port) {
  State& state = *state_;
  const tcp::endpoint endpoint(net::ip::address_v4::loopback(), static_cast<unsigned short>(port));
  const std::string where = "127.0.0.1:" + std::to_string(port);
  error_code error;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) error.assign(errno, boost::system::system_category());
  if (!error) state.acceptor.assign(tcp::v4(), fd, error);
  if (!error) state.acceptor.non_blocking(true, error);
  // Lets the port be taken again while the sandbox's own closed
  // connections linger on it. It never lets two servers listen on one port
  // (no SO_REUSEPORT): a second sandbox on a taken port fails here.
  if (!error) state.acceptor.set_option(tcp::acceptor::reuse_address(true), error);
  if (!error) state.acceptor.bind(endpoint, error);
  if (!error) state.acceptor.listen(net::socket_base::max_listen_connections, error);
  if (error) throw std::runtime_error("cannot listen on " + where + ": " + error.message());
  const int bound = state.acceptor.local_endpoint(error).port();

  state.accept();
  for (const auto& io : state.ios) {
    state.running.push_back(net::make_work_guard(*io));
    state.threads.emplace_back([&io = *io] {
      block_signals_in_this_thread();
      io.run();
    });
  }
  return bound;
}

void HttpFront::stop() {
  State& state = *state_;
  if (state.stopped) return;
  state.stopped = true;
  net::post(state.acceptor.get_executor(), [&state] {
    error_code ignored;
    state.acceptor.close(ignored);
    state.retry.cancel();
  });
  state.connections.shut_down_all();
  // Each thread returns once every connection has ended.
  state.running.clear();
  for (std::thread& thread : state.threads) thread.join();
  state.threads.clear();
}

std::string front_library_versions() {
  return "Boost/" + std::to_string(BOOST_VERSION / 100000) + "." +
         std::to_string(BOOST_VERSION / 100 % 1000) + "." + std::to_string(BOOST_VERSION % 100) +
         " OpenSSL/" + OpenSSL_version(OPENSSL_VERSION_STRING);
}

namespace front {

bool LiveConnections::admit(const std::shared_ptr<LiveConnection>& connection) {
  std::lock_guard lock(mutex_);
  if (closed_ || live_.size() >= cap_) return false;
  live_.emplace(connection.get(), connection);
  return true;
}

void LiveConnections::leave(const LiveConnection* connection) {
  std::lock_guard lock(mutex_);
  live_.erase(connection);
}

void LiveConnections::shut_down_all() {
  std::vector<std::shared_ptr<LiveConnection>> live;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    for (const auto& [key, connection] : live_) {
      if (auto held = connection.lock()) live.push_back(std::move(held));
    }
  }
  for (const auto& connection : live) connection->shut_down();
}

}  // namespace front
}  // namespace orvelle::sandbox
