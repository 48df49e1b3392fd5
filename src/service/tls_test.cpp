#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/service_test_fixture.h"
#include "support/temp_dir.h"
#include "support/tls_certificate.h"

namespace orvelle::service {
namespace {

using namespace test_support;

TEST(Tls, ACertificateNobodyVouchesForIsRefused) {
  orvelle::test_support::TempDir dir;
  orvelle::test_support::write_self_signed_certificate(dir / "cert.pem", dir / "key.pem");
  sandbox::SandboxOptions options;
  options.tls_certificate = dir / "cert.pem";
  options.tls_private_key = dir / "key.pem";
  sandbox::SandboxServer server(options);
  fill_sandbox(server);
  server.start();
  ASSERT_TRUE(server.url().starts_with("https://127.0.0.1:"));

  std::vector<std::string> traces;
  ClientSettings settings;
  settings.trace = [&](std::string_view line) { traces.emplace_back(line); };
  auto kv = make_kv_server(server.url(), settings);
  try {
    kv->uat_login(UAT_TOKEN);
    ADD_FAILURE() << "signed in over an unverified connection";
  } catch (const ServiceError& error) {
    EXPECT_EQ(error.failure(), Failure::unreachable);
    EXPECT_NE(std::string(error.what()).find("certificate"), std::string::npos) << error.what();
  }
  // Not retried, and nothing reached the service.
  EXPECT_TRUE(traces.empty());
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace orvelle::service
