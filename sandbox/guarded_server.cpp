#include "sandbox/guarded_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "sandbox/guarded_connection.h"

namespace orvelle::sandbox {
namespace {

thread_local bool over_capacity = false;

// Runs each connection on a worker of its own, starting workers as they
// are needed and keeping them for the next connections. One connection more
// than the cap runs at once on the listening thread, marked over_capacity,
// so that it is refused without a worker. (The library's own pool has a
// fixed number of workers and queues connections without end, where a few
// idle clients can hold every worker.)
class ConnectionPool : public httplib::TaskQueue {
 public:
  explicit ConnectionPool(std::size_t max_connections) : max_connections_(max_connections) {}

  void enqueue(std::function<void()> connection) override {
    {
      std::lock_guard lock(mutex_);
      if (busy_ < max_connections_) {
        ++busy_;
        jobs_.push_back(std::move(connection));
        if (jobs_.size() > idle_) workers_.emplace_back([this] { work(); });
        job_added_.notify_one();
        return;
      }
    }
    over_capacity = true;
    connection();
    over_capacity = false;
  }

  void shutdown() override {
    {
      std::lock_guard lock(mutex_);
      shutting_down_ = true;
    }
    job_added_.notify_all();
    for (std::thread& worker : workers_) worker.join();
    workers_.clear();
  }

 private:
  void work() {
    std::unique_lock lock(mutex_);
    while (true) {
      ++idle_;
      job_added_.wait(lock, [this] { return !jobs_.empty() || shutting_down_; });
      --idle_;
      if (jobs_.empty()) return;
      std::function<void()> connection = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      connection();
      lock.lock();
      --busy_;
    }
  }

  const std::size_t max_connections_;
  std::mutex mutex_;
  std::condition_variable job_added_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> workers_;
  std::size_t busy_ = 0;  // connections queued or being served
  std::size_t idle_ = 0;  // workers waiting for a connection
  bool shutting_down_ = false;
};

// Reads what the client has sent already, so that closing does not reset
// the connection under the answer.
void close_after_refusal(int socket) {
  shutdown(socket, SHUT_WR);
  char dropped[4096];
  while (recv(socket, dropped, sizeof dropped, MSG_DONTWAIT) > 0) {
  }
  close(socket);
}

class ListeningSocket {
 public:
  virtual ~ListeningSocket() = default;
  virtual int listening_socket() const = 0;
};

// The private virtual that serves one accepted socket is the library's one
// place to take a connection over; overriding it is allowed even though
// calling it is not.
template <typename Base>
class GuardedServer : public Base, public ListeningSocket {
 public:
  template <typename... Args>
  explicit GuardedServer(const ServiceLimits& limits, Args&&... args)
      : Base(std::forward<Args>(args)...), limits_(limits) {
    const std::size_t max_connections = limits.max_connections;
    this->new_task_queue = [max_connections] { return new ConnectionPool(max_connections); };
  }

  int listening_socket() const override { return this->svr_sock_; }

 protected:
  void serve(int socket, SSL* ssl) {
    GuardedConnection connection(socket, ssl, limits_);
    connection.serve(
        [this](httplib::Stream& stream) {
          bool connection_closed = false;
          const bool answered = this->process_request(stream, false, connection_closed, nullptr);
          return answered && !connection_closed;
        },
        [this] { return this->svr_sock_ == INVALID_SOCKET; });
  }

  const ServiceLimits& limits_;
};

class PlainServer : public GuardedServer<httplib::Server> {
 public:
  using GuardedServer::GuardedServer;

 private:
  bool process_and_close_socket(int socket) override {
    if (over_capacity) {
      GuardedConnection(socket, nullptr, limits_).refuse(503);
      close_after_refusal(socket);
      return true;
    }
    serve(socket, nullptr);
    shutdown(socket, SHUT_RDWR);
    close(socket);
    return true;
  }
};

// The handshake, under the head's deadline, the way GuardedConnection waits.
bool accept_tls(int socket, SSL* ssl, std::chrono::milliseconds deadline_in) {
  const auto deadline = std::chrono::steady_clock::now() + deadline_in;
  while (true) {
    const int result = SSL_accept(ssl);
    if (result == 1) return true;
    const int error = SSL_get_error(ssl, result);
    short events = 0;
    if (error == SSL_ERROR_WANT_READ) {
      events = POLLIN;
    } else if (error == SSL_ERROR_WANT_WRITE) {
      events = POLLOUT;
    } else {
      return false;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) return false;
    pollfd watched{socket, events, 0};
    if (poll(&watched, 1, static_cast<int>(left)) < 0 && errno != EINTR) return false;
  }
}

class TlsServer : public GuardedServer<httplib::SSLServer> {
 public:
  using GuardedServer::GuardedServer;

 private:
  bool process_and_close_socket(int socket) override {
    if (!over_capacity) {
      fcntl(socket, F_SETFL, fcntl(socket, F_GETFL) | O_NONBLOCK);
      std::unique_ptr<SSL, void (*)(SSL*)> ssl(SSL_new(ssl_context()), SSL_free);
      if (ssl && SSL_set_fd(ssl.get(), socket) == 1 &&
          accept_tls(socket, ssl.get(), limits_.head_deadline)) {
        serve(socket, ssl.get());
      }
    }
    shutdown(socket, SHUT_RDWR);
    close(socket);
    return true;
  }
};

}  // namespace

void widen_backlog(httplib::Server& server) {
  // Listening again on a listening socket changes its backlog.
  if (const auto* guarded = dynamic_cast<const ListeningSocket*>(&server)) {
    listen(guarded->listening_socket(), SOMAXCONN);
  }
}

std::unique_ptr<httplib::Server> make_guarded_server(const ServiceLimits& limits,
                                                     const std::filesystem::path& certificate,
                                                     const std::filesystem::path& private_key) {
  if (certificate.empty()) return std::make_unique<PlainServer>(limits);
  return std::make_unique<TlsServer>(limits, certificate.c_str(), private_key.c_str());
}

}  // namespace orvelle::sandbox
