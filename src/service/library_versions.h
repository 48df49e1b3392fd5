#pragma once

#include <string>

// What the client runs on, for --version.
namespace orvelle::service {

// The libcurl this process runs with and the TLS library under it, as
// "libcurl/8.1.0 OpenSSL/3.0.9": the libraries loaded at run time, which may
// be newer than the ones the command was built against.
std::string client_library_versions();

}  // namespace orvelle::service
