#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sandbox/sandbox_server.h"
#include "service/kv_requests.h"
#include "service/kv_server.h"

// A sandbox on a free loopback port with a user, a token and a few
// products, and clients whose waits are short enough for tests.
namespace orvelle::test_support {

inline constexpr const char* USER = "ann@example.com";
inline constexpr const char* PASSWORD = "pa55 w:rd \"secret\"";
inline constexpr const char* USER_TOKEN = "user-token-0123456789";
inline constexpr const char* UAT_TOKEN = "uat-token-abcdefghijklmnop";

inline void fill_sandbox(sandbox::SandboxServer& server) {
  server.add_user(USER, PASSWORD, USER_TOKEN);
  server.add_token(UAT_TOKEN);
  server.add_product({"A-1", nlohmann::json(17)});
  server.add_product({"B-2", nlohmann::json("p/2 x")});
}

// The query of a lookup of A-1.
inline const service::QueryParams& a1() {
  static const service::QueryParams params{{"sku__exact", "A-1"}};
  return params;
}

// How many requests the server received with this method, or to this
// decoded path.
inline std::size_t requests_for(const sandbox::SandboxServer& server, std::string_view method) {
  std::size_t count = 0;
  for (const auto& request : server.requests()) count += request.method == method ? 1 : 0;
  return count;
}
inline std::size_t requests_to(const sandbox::SandboxServer& server, std::string_view path) {
  std::size_t count = 0;
  for (const auto& request : server.requests()) count += request.path == path ? 1 : 0;
  return count;
}

// One lookup or upload of the client's requests, waited for: the answer, or
// the error the request finished with, thrown.
inline service::Response get(service::KvServer& kv, std::string_view path,
                             const service::QueryParams& params) {
  service::KvRequests& requests = kv.requests(1);
  service::Finished done = requests.wait_for(requests.start_get(path, params));
  if (done.error) throw std::move(*done.error);
  return std::move(done.response);
}
inline void patch_multipart(service::KvServer& kv, std::string_view path,
                            const std::vector<service::FilePart>& files) {
  service::KvRequests& requests = kv.requests(1);
  service::Finished done = requests.wait_for(requests.start_patch_multipart(path, files));
  if (done.error) throw std::move(*done.error);
}

class ServiceTest : public ::testing::Test {
 protected:
  ServiceTest() {
    fill_sandbox(sandbox);
    sandbox.start();
  }

  // Waits of a millisecond, so that retries cost nothing.
  service::ClientSettings fast_settings() {
    service::ClientSettings settings;
    settings.connect_timeout = std::chrono::seconds(5);
    settings.stall_timeout = std::chrono::seconds(5);
    settings.retry_waits = {std::chrono::milliseconds(1), std::chrono::milliseconds(1),
                            std::chrono::milliseconds(1)};
    settings.max_retry_after = std::chrono::milliseconds(1);
    settings.trace = [this](std::string_view line) {
      std::lock_guard lock(traces_mutex);
      traces.emplace_back(line);
    };
    return settings;
  }

  std::unique_ptr<service::KvServer> client() { return client(fast_settings()); }
  std::unique_ptr<service::KvServer> client(service::ClientSettings settings) {
    return service::make_kv_server(sandbox.url(), std::move(settings));
  }
  std::unique_ptr<service::KvServer> signed_in_client() {
    return signed_in_client(fast_settings());
  }
  std::unique_ptr<service::KvServer> signed_in_client(service::ClientSettings settings) {
    auto kv = client(std::move(settings));
    kv->uat_login(UAT_TOKEN);
    return kv;
  }

  sandbox::SandboxServer sandbox;
  std::mutex traces_mutex;
  std::vector<std::string> traces;
};

}  // namespace orvelle::test_support
