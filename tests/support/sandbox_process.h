#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/process.h"

namespace orvelle::test_support {

// The orvelle-sandbox binary as a child process on a free loopback port,
// for what only a process of its own shows: its output and its memory.
class SandboxProcess {
 public:
  // Starts it with "--port 0" and args, and waits for the line that says
  // where it listens; the test fails when it does not come.
  explicit SandboxProcess(const std::vector<std::string>& args);

  ChildProcess& process() { return *process_; }
  // "http://127.0.0.1:PORT", and the port.
  const std::string& url() const { return url_; }
  int port() const { return port_; }
  // Stops it with SIGTERM and returns how it ended.
  ProcessResult stop();

 private:
  std::unique_ptr<ChildProcess> process_;
  std::string url_;
  int port_ = 0;
};

}  // namespace orvelle::test_support
