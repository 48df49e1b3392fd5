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

// Call once the server is bound to its port: lets many clients connect at
// once. (The library listens with a backlog of 5, so a burst of clients
// waits for the system to retry their connections, for seconds.)
void widen_backlog(httplib::Server& server);

}  // namespace orvelle::sandbox
