#pragma once

#include <optional>

// The HTTP library gives handlers no hold on their connection, so the
// sandbox finds the server side's socket among the process's open files by
// its addresses, to cut it off like a service that goes away.
namespace orvelle::sandbox {

// Shuts down (both ways) every connected TCP socket of this process whose
// local port is local_port and, when given, whose peer's port is
// peer_port. The sockets stay open for their owners to close. Returns how
// many were shut down.
int shut_down_connections(int local_port, std::optional<int> peer_port = std::nullopt);

// The same, but resets the connections (RST) as the system does for a
// service that ends with data still unread: a peer that is still sending
// learns at once that nobody reads, where a plain shutdown could leave it
// waiting on a closed receive window.
int reset_connections(int local_port, std::optional<int> peer_port = std::nullopt);

// Binds a socket to 127.0.0.1:port without listening on it, so that
// connections to the port are refused and no other server can take it.
// Returns the socket, or -1 when the port cannot be bound; the caller closes
// it.
int reserve_port(int port);

// Blocks SIGPIPE, SIGINT and SIGTERM in the calling thread and the threads
// it starts: writing to a cut connection must not end the process, and
// interrupts belong to the main thread.
void block_signals_in_this_thread();

}  // namespace orvelle::sandbox
