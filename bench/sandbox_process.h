#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

// The orvelle-sandbox service as a child process of its own, so that
// neither its CPU nor its memory is counted with the benchmark's children
// and the benchmark process itself stays small.
namespace orvelle::bench {

class SandboxProcess {
 public:
  // Starts the service on a free loopback port with the products of
  // products_json, the accepted token and further options of the command
  // (such as --latency), and waits until it listens; binary, when given,
  // in place of the built one. Throws std::runtime_error when it does not
  // come up.
  SandboxProcess(const std::filesystem::path& products_json, const std::string& token,
                 const std::vector<std::string>& options = {}, const std::string& binary = {});
  // Stops the service (SIGTERM) and waits for it.
  ~SandboxProcess();
  SandboxProcess(const SandboxProcess&) = delete;
  SandboxProcess& operator=(const SandboxProcess&) = delete;

  // "http://127.0.0.1:PORT".
  const std::string& url() const { return url_; }
  pid_t pid() const { return pid_; }

 private:
  void stop() noexcept;

  pid_t pid_ = -1;
  int output_ = -1;
  std::string url_;
};

}  // namespace orvelle::bench
