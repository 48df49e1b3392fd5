#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>

#include "service/service_test_fixture.h"
#include "support/temp_dir.h"

namespace orvelle::service {
namespace {

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertificateFree {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
struct ExtensionFree {
  void operator()(X509_EXTENSION* extension) const { X509_EXTENSION_free(extension); }
};
struct FileClose {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// Writes a throwaway key and a certificate for 127.0.0.1 signed by itself,
// so that nothing on this machine vouches for it.
void write_self_signed(const std::filesystem::path& certificate_file,
                       const std::filesystem::path& key_file) {
  std::unique_ptr<EVP_PKEY, KeyFree> key(EVP_EC_gen("P-256"));
  ASSERT_TRUE(key);
  std::unique_ptr<X509, CertificateFree> certificate(X509_new());
  ASSERT_TRUE(certificate);
  X509_set_version(certificate.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), 1);
  X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -60);
  X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 3600);
  X509_set_pubkey(certificate.get(), key.get());
  X509_NAME* name = X509_get_subject_name(certificate.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(certificate.get(), name);
  std::unique_ptr<X509_EXTENSION, ExtensionFree> alt_name(
      X509V3_EXT_conf_nid(nullptr, nullptr, NID_subject_alt_name, "IP:127.0.0.1"));
  ASSERT_TRUE(alt_name);
  X509_add_ext(certificate.get(), alt_name.get(), -1);
  ASSERT_GT(X509_sign(certificate.get(), key.get(), EVP_sha256()), 0);

  std::unique_ptr<std::FILE, FileClose> out(std::fopen(certificate_file.c_str(), "wb"));
  ASSERT_TRUE(out && PEM_write_X509(out.get(), certificate.get()));
  out.reset(std::fopen(key_file.c_str(), "wb"));
  ASSERT_TRUE(out &&
              PEM_write_PrivateKey(out.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr));
}

TEST(Tls, ACertificateNobodyVouchesForIsRefused) {
  orvelle::testing::TempDir dir;
  write_self_signed(dir / "cert.pem", dir / "key.pem");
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
