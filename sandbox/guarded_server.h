#pragma once

#include <httplib.h>

#include <filesystem>
#include <memory>

#include "sandbox/service_limits.h"

// The HTTP library's server with every connection served by a
// GuardedConnection, each by a worker of its own up to
// ServiceLimits::max_connections. Beyond that a connection is answered 503
// (plain HTTP) or closed (TLS, whose handshake alone could hold the
// listening thread) at once.
namespace orvelle::sandbox {

// HTTPS when a certificate is given. The limits must outlive the server.
std::unique_ptr<httplib::Server> make_guarded_server(const ServiceLimits& limits,
                                                     const std::filesystem::path& certificate,
                                                     const std::filesystem::path& private_key);

}  // namespace orvelle::sandbox
