#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvelle::test_support {

// Bytes to send, as pieces each sent a number of times, so that a test can
// stream a gigabyte without holding it.
using RepeatedPieces = std::vector<std::pair<std::string, std::size_t>>;

// A TCP connection to 127.0.0.1:port for talking HTTP by hand, the way a
// careless or hostile client would.
class RawConnection {
 public:
  // Connects at once; the test fails when it cannot.
  explicit RawConnection(int port);
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  // Sends the pieces until all are sent, the service answers or closes, or
  // nothing moves for a while; returns how many bytes went out.
  std::size_t send_until_answered(const RepeatedPieces& pieces);
  // Sends the bytes whole; false when the service no longer takes them.
  bool send(std::string_view bytes);
  // Ends what this side sends (the end of a body without framing); the
  // answer can still be read.
  void finish_sending();
  // What arrives until the service closes the connection or the timeout.
  std::string read_to_end(std::chrono::milliseconds timeout);
  // Whether the service has closed the connection (the end of its stream,
  // or a reset) without waiting.
  bool closed_by_service();

 private:
  int fd_ = -1;
};

// The status of an answer's first line ("HTTP/1.1 431 ..."), or 0.
int answer_status(std::string_view answer);

// VmHWM of /proc/PID/status: the peak resident memory of a process, in bytes.
std::size_t peak_memory(int pid);

}  // namespace orvelle::test_support
