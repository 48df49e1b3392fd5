#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Pseudo-terminals for what depends on talking to a terminal: hidden input,
// colours, the progress bar.
namespace orvelle::test_support {

// A pseudo-terminal pair for code under test in this process: it writes to
// terminal(), the test reads what the terminal shows from the other side.
// In raw mode bytes pass unchanged (no "\n" to "\r\n").
class PtyPair {
 public:
  explicit PtyPair(unsigned short columns = 80, bool raw = true);
  ~PtyPair();
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  // The terminal side, as a program sees it.
  int terminal() const { return terminal_fd_; }
  // Reads until what was read ends with end; returns everything read, up to
  // and including end. Throws std::runtime_error after the timeout.
  std::string read_until(std::string_view end,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Reads everything the code under test wrote so far: writes a marker on
  // the terminal side and reads up to it, so "nothing" is exact.
  std::string drain();

 private:
  int controller_fd_ = -1;
  int terminal_fd_ = -1;
};

struct PtyOptions {
  std::filesystem::path cwd{};
  // Set in the child's environment, or removed where the value is nullopt.
  // TERM=xterm and no NO_COLOR are set first, so that the caller's own
  // terminal settings never leak into a test.
  using Env = std::vector<std::pair<std::string, std::optional<std::string>>>;
  Env env{};
  // Only standard error on the terminal: standard input is stdin_text
  // (written whole, then closed) and standard output is captured apart.
  bool stderr_only = false;
  // Only standard output apart, as when it is redirected to a file: it is
  // captured, while standard input and standard error stay on the terminal.
  bool stdout_apart = false;
  std::string stdin_text{};
  unsigned short columns = 80;
};

struct PtyResult {
  int status = -1;     // exit status, or 128 + signal number, or -1 on timeout
  std::string screen;  // every byte the terminal showed, echo included
  std::string out;     // standard output, with stderr_only or stdout_apart
};

// A command running on a pseudo-terminal of its own, as its controlling
// terminal: Ctrl-C typed with send("\x03") interrupts it as it would a user's.
class PtyProcess {
 public:
  explicit PtyProcess(const std::vector<std::string>& argv, PtyOptions options = {});
  ~PtyProcess();
  PtyProcess(const PtyProcess&) = delete;
  PtyProcess& operator=(const PtyProcess&) = delete;

  // Types text on the terminal.
  void send(std::string_view text);
  // Waits until the terminal shows text after the end of what the previous
  // wait_for matched; false after the timeout or when the terminal closes.
  bool wait_for(std::string_view text,
                std::chrono::milliseconds timeout = std::chrono::seconds(10));
  void send_signal(int signal_number);
  // The terminal's current modes (echo and so on), as the child set them.
  termios modes() const;
  // Waits for the end; kills the child and reports status -1 after timeout.
  PtyResult wait(std::chrono::milliseconds timeout = std::chrono::seconds(30));

 private:
  // Reads what arrives within the timeout; false once every stream ended.
  bool pump(std::chrono::milliseconds timeout);

  pid_t pid_ = -1;
  int controller_fd_ = -1;
  int out_fd_ = -1;
  bool screen_open_ = true;
  std::size_t matched_ = 0;
  PtyResult result_;
};

}  // namespace orvelle::test_support
