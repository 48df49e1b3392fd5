/*
 * Runs the sandbox binary as a child and learns its address from the first line it prints.
 */
#include "support/sandbox_process.h"

#include <gtest/gtest.h>
#include <signal.h>

namespace orvelle::test_support {

SandboxProcess::SandboxProcess(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {sandbox_binary(), "--port", "0"};
  argv.insert(argv.end(), args.begin(), args.end());
  process_ = std::make_unique<ChildProcess>(argv, "");
  std::string first_line;
  // Waits for the newline, so that a half-written address is never parsed.
  const bool listening = process_->wait_for(
      [&](const std::string& out, const std::string&) {
        const auto end = out.find('\n');
        if (end == std::string::npos) return false;
        first_line = out.substr(0, end);
        return true;
      },
      std::chrono::seconds(10));
  const std::string prefix = "orvelle-sandbox listening on ";
  EXPECT_TRUE(listening && first_line.starts_with(prefix + "http")) << first_line;
  // EXPECT_TRUE does not end the constructor, so this return does, leaving url_ empty and port_ 0.
  if (!first_line.starts_with(prefix)) return;
  url_ = first_line.substr(prefix.size());
  port_ = std::stoi(url_.substr(url_.rfind(':') + 1));
}

ProcessResult SandboxProcess::stop() {
  process_->send_signal(SIGTERM);
  return process_->wait(std::chrono::seconds(10));
}

}  // namespace orvelle::test_support
