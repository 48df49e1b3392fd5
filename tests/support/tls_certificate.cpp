#include "support/tls_certificate.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

namespace orvelle::test_support {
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

void check(bool done, const char* step) {
  if (!done) throw std::runtime_error(std::string("cannot make a test certificate: ") + step);
}

std::unique_ptr<std::FILE, FileClose> open_for_writing(const std::filesystem::path& path) {
  std::unique_ptr<std::FILE, FileClose> file(std::fopen(path.c_str(), "wb"));
  check(file != nullptr, "open a PEM file");
  return file;
}

}  // namespace

void write_self_signed_certificate(const std::filesystem::path& certificate,
                                   const std::filesystem::path& private_key) {
  const std::unique_ptr<EVP_PKEY, KeyFree> key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  check(key != nullptr, "generate a key");
  const std::unique_ptr<X509, CertificateFree> cert(X509_new());
  check(cert != nullptr, "create a certificate");
  X509* x509 = cert.get();
  check(X509_set_version(x509, X509_VERSION_3) == 1, "set the version");
  check(ASN1_INTEGER_set(X509_get_serialNumber(x509), 1) == 1, "set the serial number");
  check(X509_gmtime_adj(X509_getm_notBefore(x509), 0) != nullptr, "set the start");
  check(X509_gmtime_adj(X509_getm_notAfter(x509), 24L * 60 * 60) != nullptr, "set the end");
  check(X509_set_pubkey(x509, key.get()) == 1, "set the key");
  X509_NAME* name = X509_get_subject_name(x509);
  check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                                   0) == 1,
        "set the name");
  check(X509_set_issuer_name(x509, name) == 1, "set the issuer");
  // The address matches, so being self-signed is its only fault.
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, x509, x509, nullptr, nullptr, 0);
  const std::unique_ptr<X509_EXTENSION, ExtensionFree> address(
      X509V3_EXT_conf_nid(nullptr, &context, NID_subject_alt_name, "IP:127.0.0.1"));
  check(address != nullptr && X509_add_ext(x509, address.get(), -1) == 1, "add the address");
  check(X509_sign(x509, key.get(), EVP_sha256()) > 0, "sign");

  const auto cert_file = open_for_writing(certificate);
  check(PEM_write_X509(cert_file.get(), x509) == 1, "write the certificate");
  const auto key_file = open_for_writing(private_key);
  check(PEM_write_PrivateKey(key_file.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1,
        "write the key");
}

}  // namespace orvelle::test_support
