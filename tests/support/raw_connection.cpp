/*
 * Drives one blocking loopback socket with poll, so that a test can stream bytes and still notice
 * an answer or a close midway. The constructor connects, sending stops as soon as something is
 * readable, and the readers take what came back. Two free functions get the status from such an
 * answer and a process's peak memory from /proc.
 */
#include "support/raw_connection.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <fstream>

namespace orvelle::test_support {
namespace {

// Far beyond what a loaded machine needs for the service to take the next
// bytes or to answer.
constexpr int STALL_MS = 30'000;

}  // namespace

RawConnection::RawConnection(int port) {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0)
      << "cannot connect to 127.0.0.1:" << port;
}

RawConnection::~RawConnection() {
  if (fd_ >= 0) close(fd_);
}

std::size_t RawConnection::send_until_answered(const RepeatedPieces& pieces) {
  std::size_t sent = 0;
  for (const auto& [piece, times] : pieces) {
    for (std::size_t i = 0; i < times; ++i) {
      std::size_t offset = 0;
      while (offset < piece.size()) {
        pollfd watched{fd_, POLLIN | POLLOUT, 0};
        if (poll(&watched, 1, STALL_MS) <= 0) return sent;
        if ((watched.revents & (POLLIN | POLLHUP | POLLERR)) != 0) return sent;
        // The socket blocks, so without MSG_DONTWAIT a large piece could hold the call until all
        // of it was taken, and an answer in between would go unnoticed. MSG_NOSIGNAL makes a
        // closed connection an error instead of a SIGPIPE, which by default ends the test process.
        const ssize_t n =
            ::send(fd_, piece.data() + offset, piece.size() - offset, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n <= 0) return sent;
        offset += static_cast<std::size_t>(n);
        sent += static_cast<std::size_t>(n);
      }
    }
  }
  return sent;
}

bool RawConnection::send(std::string_view bytes) {
  // An earlier answer left unread also makes this false, since the loop returns before sending.
  return send_until_answered({{std::string(bytes), 1}}) == bytes.size();
}

void RawConnection::finish_sending() { shutdown(fd_, SHUT_WR); }

std::string RawConnection::read_to_end(std::chrono::milliseconds timeout) {
  std::string received;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  char buffer[16 * 1024];
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) return received;
    pollfd watched{fd_, POLLIN, 0};
    // A timeout or an interrupted poll goes back to the deadline check, so interruptions do not
    // lengthen the wait.
    if (poll(&watched, 1, static_cast<int>(left)) <= 0) continue;
    const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) return received;
    received.append(buffer, static_cast<std::size_t>(n));
  }
}

bool RawConnection::closed_by_service() {
  char buffer[4096];
  while (true) {
    const ssize_t n = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
    // Unread bytes come before the end of the stream, so they are thrown away to reach it; read an
    // answer that is still wanted before this call.
    if (n > 0) continue;
    return n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
  }
}

int answer_status(std::string_view answer) {
  constexpr std::string_view VERSION = "HTTP/1.1 ";
  if (!answer.starts_with(VERSION) || answer.size() < VERSION.size() + 3) return 0;
  int status = 0;
  const char* digits = answer.data() + VERSION.size();
  std::from_chars(digits, digits + 3, status);
  return status;
}

std::size_t peak_memory(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // The value is in kB: "VmHWM: 2048 kB" gives 2048 * 1024 = 2097152, as stoul skips the blanks
    // and stops at the unit.
    if (line.starts_with("VmHWM:")) return std::stoul(line.substr(6)) * 1024;
  }
  ADD_FAILURE() << "no VmHWM for process " << pid;
  return 0;
}

}  // namespace orvelle::test_support
