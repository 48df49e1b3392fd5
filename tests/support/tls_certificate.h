#pragma once

#include <filesystem>

// A throwaway certificate for serving HTTPS in tests.
namespace orvelle::test_support {

// Writes a fresh self-signed certificate for 127.0.0.1 (valid from now for
// a day) and its private key, as PEM files. Nothing but its own signature
// vouches for it, so a client that verifies certificates must refuse it.
// Throws std::runtime_error when OpenSSL cannot make or write them.
void write_self_signed_certificate(const std::filesystem::path& certificate,
                                   const std::filesystem::path& private_key);

// Writes the certificate of a fresh private certificate authority, and a
// certificate for 127.0.0.1 that it signed with its private key (valid from
// now for a day), as PEM files. A client trusts it only when told to trust
// that authority.
void write_certificate_of_private_authority(const std::filesystem::path& authority,
                                            const std::filesystem::path& certificate,
                                            const std::filesystem::path& private_key);

}  // namespace orvelle::test_support
