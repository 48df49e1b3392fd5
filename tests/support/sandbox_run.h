#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "sandbox/sandbox_server.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace orvelle::test_support {

// A folder with an input file and images, and a sandbox service on a free
// loopback port that knows the token TOKEN; the command runs in the folder
// against that service.
// Scripts for the sandbox: a fixed answer, a delay, dropped connections.
sandbox::Script answer(int status, std::string body = {});
sandbox::Script delayed(std::chrono::milliseconds delay);
sandbox::Script dropped(int connections);

class SandboxRun {
 public:
  // Long enough for the banner and the trace to show 10 characters of it.
  static constexpr const char* TOKEN = "tok-0123456789abcdef0123456789";

  explicit SandboxRun(sandbox::SandboxOptions options = {});

  const TempDir& dir() const { return dir_; }
  sandbox::SandboxServer& service() { return service_; }

  // Writes products.csv with the header sku,image and one row per SKU, the
  // image of each being <sku index>.jpg with a few bytes; and makes each SKU a
  // product on the service with the id 100 + its index.
  void add_rows(const std::vector<std::string>& skus);
  // The command line: the binary, products.csv, the sandbox and the token,
  // then args.
  std::vector<std::string> command(const std::vector<std::string>& args = {}) const;
  ProcessResult run(const std::vector<std::string>& args = {}, const std::string& stdin_text = "");
  // The same run interrupted (SIGINT) while the lookup of sku waits for its
  // answer, which the service holds back for long enough.
  ProcessResult run_interrupted_at_lookup(const std::string& sku,
                                          const std::vector<std::string>& args = {});

  const std::vector<std::string>& skus() const { return skus_; }

  std::string log_text() const;
  // The "posted_skus" of the progress log; nothing when there is no log or
  // it is not a JSON object whose "posted_skus" is an array of texts.
  std::optional<std::vector<std::string>> logged_skus() const;
  // The PATCH requests the service received, as the SKUs of their product.
  std::vector<std::string> uploaded_skus() const;
  // The same for the uploads that the service answered with success: the
  // ones it acknowledged.
  std::vector<std::string> acknowledged_skus() const;
  // The product lookups the service received, answered or not.
  std::size_t lookup_count() const;
  // The sign-ins with e-mail and password the service received.
  std::size_t sign_in_count() const;
  // The banner shown for this command line, without --verbose.
  std::string banner() const;

 private:
  TempDir dir_;
  sandbox::SandboxServer service_;
  std::vector<std::string> skus_;
  std::vector<std::string> skus_of(bool acknowledged_only) const;
};

}  // namespace orvelle::test_support
