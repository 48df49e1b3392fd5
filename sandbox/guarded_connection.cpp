#include "sandbox/guarded_connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <thread>
#include <utility>

#include "sandbox/request_head.h"

namespace orvelle::sandbox {
namespace {

thread_local GuardedConnection* current_connection = nullptr;

// How long linger() waits for the client to stop sending.
constexpr std::chrono::seconds LINGER_TIME{2};
constexpr std::size_t RECEIVE_SIZE = 16 * 1024;

struct Refusal {
  int status;
  const char* reason;
  const char* detail;
};
constexpr Refusal REFUSALS[] = {
    {408, "Request Timeout", "The request's head did not arrive in time."},
    {414, "URI Too Long", "The request line is too long."},
    {431, "Request Header Fields Too Large",
     "The request's header lines are too many or too long."},
    {503, "Service Unavailable", "The service has too many connections; try again later."},
};

void address_text(const sockaddr_storage& address, std::string& ip, int& port) {
  std::array<char, INET6_ADDRSTRLEN> text{};
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    inet_ntop(AF_INET, &v4.sin_addr, text.data(), text.size());
    port = ntohs(v4.sin_port);
  } else if (address.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    inet_ntop(AF_INET6, &v6.sin6_addr, text.data(), text.size());
    port = ntohs(v6.sin6_port);
  }
  ip = text.data();
}

}  // namespace

GuardedConnection::GuardedConnection(int socket, SSL* ssl, const ServiceLimits& limits)
    : socket_(socket), ssl_(ssl), limits_(limits) {}

GuardedConnection* GuardedConnection::current() { return current_connection; }

void GuardedConnection::serve(const ProcessRequest& process, const std::function<bool()>& stopped) {
  bool first = true;
  while (!stopped()) {
    const HeadResult head = read_head(first);
    first = false;
    if (head == HeadResult::closed) return;
    if (head == HeadResult::refused) {
      linger();
      return;
    }
    close_after_answer_ = false;
    body_over_limit_ = false;
    repeat_after_.reset();
    answer_.clear();
    current_connection = this;
    const bool keep_open = process(*this);
    current_connection = nullptr;
    if (repeat_after_ && keep_open && !close_after_answer_) {
      std::this_thread::sleep_for(*repeat_after_);
      const std::string again = std::exchange(answer_, {});
      repeat_after_.reset();
      write(again.data(), again.size());
    }
    if (close_after_answer_ || body_over_limit_) {
      linger();
      return;
    }
    if (!keep_open) return;
  }
}

GuardedConnection::HeadResult GuardedConnection::read_head(bool first) {
  // What the library took of the previous request is gone for good.
  buffer_.erase(0, offset_);
  offset_ = 0;
  head_left_ = 0;
  body_read_ = 0;
  // A connection's first request, and one already begun, have their
  // head's deadline; a kept-alive connection may wait for its next request.
  bool started = first || !buffer_.empty();
  // Not renewed as more bytes of a head arrive, so a client that sends one byte at a time still
  // has to finish its head in time.
  Clock::time_point deadline =
      Clock::now() + (started ? limits_.head_deadline : limits_.idle_timeout);
  while (true) {
    // Scanned before the first receive, because the previous request's reads may have brought the
    // whole next head along.
    const HeadScan scan = scan_request_head(buffer_, limits_);
    if (scan.verdict == HeadScan::Verdict::complete) {
      head_left_ = scan.size;
      return HeadResult::complete;
    }
    if (scan.verdict != HeadScan::Verdict::incomplete) {
      refuse(head_refusal_status(scan.verdict));
      return HeadResult::refused;
    }
    const ssize_t received = receive(deadline);
    if (received == 0) return HeadResult::closed;
    if (received < 0) {
      // A kept-alive connection that stays silent is simply closed.
      if (!started) return HeadResult::closed;
      refuse(408);
      return HeadResult::refused;
    }
    if (!started) {
      started = true;
      deadline = Clock::now() + limits_.head_deadline;
    }
  }
}

// Tries to read before it waits: the TLS layer may hold decrypted bytes that poll() on the socket
// would not report. Bytes already there are therefore taken even when the deadline has passed.
ssize_t GuardedConnection::receive(Clock::time_point deadline) {
  std::array<char, RECEIVE_SIZE> chunk;
  while (true) {
    short waiting_for = POLLIN;
    if (ssl_ != nullptr) {
      // SSL_read has no counterpart to MSG_DONTWAIT, so a TLS socket must be non-blocking, or the
      // call could wait past the deadline.
      const int n = SSL_read(ssl_, chunk.data(), static_cast<int>(chunk.size()));
      if (n > 0) {
        buffer_.append(chunk.data(), static_cast<std::size_t>(n));
        return n;
      }
      const int error = SSL_get_error(ssl_, n);
      if (error == SSL_ERROR_WANT_WRITE) {
        waiting_for = POLLOUT;
      } else if (error != SSL_ERROR_WANT_READ) {
        return 0;
      }
    } else {
      const ssize_t n = recv(socket_, chunk.data(), chunk.size(), MSG_DONTWAIT);
      if (n > 0) {
        buffer_.append(chunk.data(), static_cast<std::size_t>(n));
        return n;
      }
      if (n == 0) return 0;
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return 0;
    }
    if (!wait_for(waiting_for, deadline)) return -1;
  }
}

bool GuardedConnection::wait_for(short events, Clock::time_point deadline) const {
  while (true) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd watched{socket_, events, 0};
    // The cap keeps the value within int and the loop makes up for it: with 1,200,000 ms left,
    // poll() waits up to 1,000,000 and the next round the other 200,000. A hang-up also makes
    // ready positive; the read or write that follows reports it.
    const int ready = poll(&watched, 1, static_cast<int>(std::min<long long>(left, 1'000'000)));
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
}

bool GuardedConnection::is_readable() const {
  if (offset_ < buffer_.size()) return true;
  if (ssl_ != nullptr && SSL_pending(ssl_) > 0) return true;
  return wait_for(POLLIN, Clock::now() + limits_.io_timeout);
}

bool GuardedConnection::is_writable() const {
  return wait_for(POLLOUT, Clock::now() + limits_.io_timeout);
}

ssize_t GuardedConnection::read(char* ptr, std::size_t size) {
  // The head does not count against max_body. With head_left_ 100, max_body 1000 and nothing of
  // the body read, allowed is 1100; a read of 150 uses up the head, sets body_read_ to 50 and
  // leaves 950. As n is capped by allowed, body_read_ cannot pass max_body and the subtraction
  // cannot wrap.
  const std::size_t allowed = head_left_ + (limits_.max_body - body_read_);
  // A body of exactly max_body bytes is handed out whole; asking for more after that sets the
  // flag, which makes serve() end the connection.
  if (allowed == 0) {
    body_over_limit_ = true;
    return -1;
  }
  if (offset_ == buffer_.size()) {
    // Handed-out bytes are dropped here too, or a large body would be kept
    // whole.
    buffer_.clear();
    offset_ = 0;
    if (receive(Clock::now() + limits_.io_timeout) <= 0) return -1;
  }
  const std::size_t n = std::min({size, buffer_.size() - offset_, allowed});
  std::copy_n(buffer_.data() + offset_, n, ptr);
  offset_ += n;
  const std::size_t of_head = std::min(n, head_left_);
  head_left_ -= of_head;
  body_read_ += n - of_head;
  return static_cast<ssize_t>(n);
}

ssize_t GuardedConnection::write(const char* ptr, std::size_t size) {
  if (repeat_after_) answer_.append(ptr, size);
  std::size_t sent = 0;
  while (sent < size) {
    short waiting_for = POLLOUT;
    if (ssl_ != nullptr) {
      // A write that wants to be repeated must be repeated with the same
      // bytes.
      const int n = SSL_write(ssl_, ptr + sent, static_cast<int>(size - sent));
      if (n > 0) {
        sent += static_cast<std::size_t>(n);
        continue;
      }
      const int error = SSL_get_error(ssl_, n);
      if (error == SSL_ERROR_WANT_READ) {
        waiting_for = POLLIN;
      } else if (error != SSL_ERROR_WANT_WRITE) {
        return -1;
      }
    } else {
      const ssize_t n = send(socket_, ptr + sent, size - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n > 0) {
        sent += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return -1;
    }
    if (!wait_for(waiting_for, Clock::now() + limits_.io_timeout)) return -1;
  }
  return static_cast<ssize_t>(size);
}

void GuardedConnection::get_remote_ip_and_port(std::string& ip, int& port) const {
  sockaddr_storage address{};
  socklen_t size = sizeof address;
  if (getpeername(socket_, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    address_text(address, ip, port);
  }
}

void GuardedConnection::get_local_ip_and_port(std::string& ip, int& port) const {
  sockaddr_storage address{};
  socklen_t size = sizeof address;
  if (getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    address_text(address, ip, port);
  }
}

void GuardedConnection::refuse(int status) {
  Refusal refusal{status, "Error", "The request was refused."};
  for (const Refusal& known : REFUSALS) {
    if (known.status == status) refusal = known;
  }
  // The detail goes in unescaped, so the texts in REFUSALS must have no double quotes or
  // backslashes.
  const std::string body = std::string(R"({"detail": ")") + refusal.detail + "\"}";
  const std::string answer =
      "HTTP/1.1 " + std::to_string(status) + " " + refusal.reason +
      "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
      "\r\nConnection: close\r\n\r\n" + body;
  write(answer.data(), answer.size());
}

void GuardedConnection::linger() {
  // The TLS closing message has to go out before the sending side is shut; after that nothing more
  // can be sent.
  if (ssl_ != nullptr) SSL_shutdown(ssl_);
  shutdown(socket_, SHUT_WR);
  const Clock::time_point deadline = Clock::now() + LINGER_TIME;
  std::array<char, RECEIVE_SIZE> dropped{};
  while (wait_for(POLLIN, deadline)) {
    // Read from the socket even under TLS: the bytes are dropped, so they need no decrypting.
    const ssize_t n = recv(socket_, dropped.data(), dropped.size(), MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return;
  }
}

}  // namespace orvelle::sandbox
