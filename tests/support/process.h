#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace orvelle::test_support {

struct ProcessResult {
  int status = -1;  // exit status, or 128 + signal number
  std::string out;
  std::string err;
};

// A child process with the given standard input (written whole, then
// closed unless keep_input_open) and both output streams captured. It runs
// in a session of its own, without a controlling terminal, so that nothing
// of the terminal the tests were started from reaches it. It starts with the
// default action for SIGPIPE and SIGXFSZ, whatever the test process does
// with them.
class ChildProcess {
 public:
  ChildProcess(const std::vector<std::string>& argv, const std::string& stdin_text,
               const std::filesystem::path& cwd = {}, bool keep_input_open = false);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Collects what the child writes within the timeout; false once both of
  // its output streams have ended, as they do when it exits.
  bool read_output(std::chrono::milliseconds timeout) { return pump(timeout); }
  // Collects output until ready(out, err) holds; false after the timeout.
  bool wait_for(const std::function<bool(const std::string&, const std::string&)>& ready,
                std::chrono::milliseconds timeout);
  void send_signal(int signal_number);
  // The child's process id, while it has not been waited for.
  pid_t pid() const { return pid_; }
  // Ends standard input, when it was kept open.
  void close_input();
  // Stops reading standard output, as a reader that leaves a pipe does
  // (`orvelle … | head`): the child's next write to it fails.
  void close_output();
  // Waits for the end; kills the child and records status -1 after timeout.
  ProcessResult wait(std::chrono::milliseconds timeout = std::chrono::seconds(60));

 private:
  // Reads what is available within the timeout; false once both streams end.
  bool pump(std::chrono::milliseconds timeout);

  pid_t pid_ = -1;
  int in_fd_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  ProcessResult result_;
};

// Waits for the child pid to end and forgets it (pid becomes -1). With
// kill_first it is killed first and the result is -1; otherwise its exit
// status, or 128 + the number of the signal that ended it.
int reap_child(pid_t& pid, bool kill_first);

// Runs a command to its end.
ProcessResult run_process(const std::vector<std::string>& argv, const std::string& stdin_text = "",
                          const std::filesystem::path& cwd = {});

// Polls done() every few milliseconds until it holds; false after the
// timeout.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout);

// The built orvelle binary and sandbox.
std::string orvelle_binary();
std::string sandbox_binary();

}  // namespace orvelle::test_support
