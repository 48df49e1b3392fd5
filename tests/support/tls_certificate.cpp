/*
 * Makes short-lived EC certificates with OpenSSL and writes them and their keys as PEM files. Both
 * public functions follow the same path: generate a key, let issue() fill in and sign a
 * certificate, then write the files. Every OpenSSL step goes through check(), which throws on
 * failure, while unique_ptr deleters release what was made so far. Files are written only once all
 * certificates exist, so a failure in making them leaves no output behind.
 */
#include "support/tls_certificate.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <atomic>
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
// unique_ptr does not call its deleter for null, so a failed fopen never reaches fclose.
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

using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Certificate = std::unique_ptr<X509, CertificateFree>;

Key generate_key() {
  Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  check(key != nullptr, "generate a key");
  return key;
}

// The context tells OpenSSL which certificate is extended and which one issues it; values such as
// "hash" are worked out from it. X509_add_ext stores a copy, so the extension made here is still
// ours to free.
void add_extension(X509* x509, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, x509, nullptr, nullptr, 0);
  const std::unique_ptr<X509_EXTENSION, ExtensionFree> extension(
      X509V3_EXT_conf_nid(nullptr, &context, nid, value));
  check(extension != nullptr && X509_add_ext(x509, extension.get(), -1) == 1, "add an extension");
}

// A certificate named name for key, valid from now for a day, signed by
// the issuer (itself when issuer is null): an authority, or one for
// 127.0.0.1.
Certificate issue(const char* name, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuer_key,
                  bool authority, long serial) {
  Certificate cert(X509_new());
  check(cert != nullptr, "create a certificate");
  X509* x509 = cert.get();
  check(X509_set_version(x509, X509_VERSION_3) == 1, "set the version");
  check(ASN1_INTEGER_set(X509_get_serialNumber(x509), serial) == 1, "set the serial number");
  check(X509_gmtime_adj(X509_getm_notBefore(x509), 0) != nullptr, "set the start");
  check(X509_gmtime_adj(X509_getm_notAfter(x509), 24L * 60 * 60) != nullptr, "set the end");
  // The key has to be in place before the extensions, because the subject key identifier "hash" is
  // computed from it.
  check(X509_set_pubkey(x509, key) == 1, "set the key");
  X509_NAME* subject = X509_get_subject_name(x509);
  check(X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>(name), -1, -1, 0) == 1,
        "set the name");
  // Without an issuer the certificate signs itself. Its issuer name is then copied from its own
  // subject, so the subject must be filled in first.
  X509* signer = issuer != nullptr ? issuer : x509;
  check(X509_set_issuer_name(x509, X509_get_subject_name(signer)) == 1, "set the issuer");
  if (authority) {
    // Clients accept a certificate as an issuer by these extensions: it is marked as an authority,
    // and its key may sign certificates.
    add_extension(x509, signer, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(x509, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    add_extension(x509, signer, NID_subject_key_identifier, "hash");
  } else {
    // The address matches, so the signer is all that decides.
    add_extension(x509, signer, NID_subject_alt_name, "IP:127.0.0.1");
  }
  // Signing comes last, since the signature covers all the fields set above. X509_sign returns the
  // length of the signature, not 1, hence the test for more than 0.
  check(X509_sign(x509, issuer_key != nullptr ? issuer_key : key, EVP_sha256()) > 0, "sign");
  return cert;
}

void write_certificate(const std::filesystem::path& path, X509* x509) {
  const auto file = open_for_writing(path);
  check(PEM_write_X509(file.get(), x509) == 1, "write the certificate");
}

void write_key(const std::filesystem::path& path, EVP_PKEY* key) {
  const auto file = open_for_writing(path);
  // No cipher and no passphrase are given, so the key is written unencrypted and a server can load
  // it without a prompt.
  check(PEM_write_PrivateKey(file.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
        "write the key");
}

}  // namespace

void write_self_signed_certificate(const std::filesystem::path& certificate,
                                   const std::filesystem::path& private_key) {
  const Key key = generate_key();
  const Certificate cert = issue("127.0.0.1", key.get(), nullptr, nullptr, false, 1);
  write_certificate(certificate, cert.get());
  write_key(private_key, key.get());
}

void write_certificate_of_private_authority(const std::filesystem::path& authority,
                                            const std::filesystem::path& certificate,
                                            const std::filesystem::path& private_key) {
  // A name of its own, so that no other authority passes for its issuer.
  static std::atomic<int> authorities{0};
  // The process id separates test processes running side by side, and the counter separates calls
  // within one: process 4711 names its first authority "orvelle test authority 4711-1".
  const std::string name =
      "orvelle test authority " + std::to_string(::getpid()) + "-" + std::to_string(++authorities);
  const Key authority_key = generate_key();
  const Certificate authority_cert =
      issue(name.c_str(), authority_key.get(), nullptr, nullptr, true, 1);
  const Key key = generate_key();
  // The serial number is 2 because the authority's own certificate, under the same issuer name,
  // already has 1; an issuer must not use a number twice.
  const Certificate cert =
      issue("127.0.0.1", key.get(), authority_cert.get(), authority_key.get(), false, 2);
  // The authority's key is not written; it is gone when this function returns, so nothing more can
  // be signed with it.
  write_certificate(authority, authority_cert.get());
  write_certificate(certificate, cert.get());
  write_key(private_key, key.get());
}

}  // namespace orvelle::test_support
