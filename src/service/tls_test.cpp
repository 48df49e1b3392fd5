/*
 * Starts an HTTPS sandbox on certificates written for the test and signs a client in to it, to see
 * which certificates the client accepts. Each test writes its files into a temporary directory,
 * serves them through serve_tls, then checks both the client's error and the requests the sandbox
 * recorded. A refused certificate must show up on both sides: an unreachable error at the client,
 * and no request at the server.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/service_test_fixture.h"
#include "support/temp_dir.h"
#include "support/tls_certificate.h"

namespace orvelle::service {
namespace {

using namespace test_support;

// A sandbox serving HTTPS with the certificate and key in dir.
std::unique_ptr<sandbox::SandboxServer> serve_tls(const TempDir& dir) {
  sandbox::SandboxOptions options;
  options.tls_certificate = dir / "cert.pem";
  options.tls_private_key = dir / "key.pem";
  auto server = std::make_unique<sandbox::SandboxServer>(options);
  // Filled before start, so that no request can meet a half-filled sandbox.
  fill_sandbox(*server);
  server->start();
  return server;
}

TEST(Tls, ACertificateNobodyVouchesForIsRefused) {
  orvelle::test_support::TempDir dir;
  orvelle::test_support::write_self_signed_certificate(dir / "cert.pem", dir / "key.pem");
  const auto served = serve_tls(dir);
  sandbox::SandboxServer& server = *served;
  ASSERT_TRUE(server.url().starts_with("https://127.0.0.1:"));

  std::vector<std::string> traces;
  ClientSettings settings;
  // The callback holds traces by reference, so traces is declared before kv and outlives it.
  settings.trace = [&](std::string_view line) { traces.emplace_back(line); };
  auto kv = make_kv_server(server.url(), settings);
  try {
    kv->uat_login(UAT_TOKEN);
    ADD_FAILURE() << "signed in over an unverified connection";
  } catch (const ServiceError& error) {
    // libcurl's code for a failed verification falls to the default of classify_transfer_error,
    // setup, which judge_try turns into unreachable on the first try.
    EXPECT_EQ(error.failure(), Failure::unreachable);
    EXPECT_NE(std::string(error.what()).find("certificate"), std::string::npos) << error.what();
  }
  // Not retried, and nothing reached the service.
  EXPECT_TRUE(traces.empty());
  EXPECT_TRUE(server.requests().empty());
}

// The given authorities replace the system's store: the sandbox's
// certificate is trusted when its own authority is given, and refused with
// another one, as with none.
TEST(Tls, ThePrivateAuthorityGivenIsTrustedInsteadOfTheSystemStore) {
  orvelle::test_support::TempDir dir;
  write_certificate_of_private_authority(dir / "ca.pem", dir / "cert.pem", dir / "key.pem");
  // Only other-ca.pem is used below; this certificate and key are never served.
  write_certificate_of_private_authority(dir / "other-ca.pem", dir / "other-cert.pem",
                                         dir / "other-key.pem");
  const auto served = serve_tls(dir);
  sandbox::SandboxServer& server = *served;

  struct Case {
    const char* ca_file;
    bool trusted;
  };
  for (const Case c : {Case{"ca.pem", true}, Case{"other-ca.pem", false}, Case{"", false}}) {
    SCOPED_TRACE(c.ca_file);
    ClientSettings settings;
    // With no name given, ca_file keeps its default instead of becoming the directory's own path.
    if (*c.ca_file != '\0') settings.ca_file = (dir / c.ca_file).string();
    auto kv = make_kv_server(server.url(), settings);
    try {
      kv->uat_login(UAT_TOKEN);
      EXPECT_TRUE(c.trusted);
      EXPECT_EQ(get(*kv, "/api/v2/products/", {{"sku__exact", "A-1"}}).status, 200);
    } catch (const ServiceError& error) {
      EXPECT_FALSE(c.trusted) << error.what();
      EXPECT_EQ(error.failure(), Failure::unreachable);
      EXPECT_NE(std::string(error.what()).find("certificate"), std::string::npos) << error.what();
    }
  }
  // Both come from the ca.pem case: its sign-in and its product lookup. The two refused cases add
  // none.
  EXPECT_EQ(server.requests().size(), 2u);
}

}  // namespace
}  // namespace orvelle::service
