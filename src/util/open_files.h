#pragma once

#include <cstddef>

// How many files the process may have open at once (RLIMIT_NOFILE), which a
// run with many rows in flight needs: a connection and an image file each.
namespace orvelle::util {

// Raises the soft limit of open files to the hard limit, which a process may
// do by itself. Best effort: a limit the system refuses stays as it was.
void raise_open_file_limit();

// The soft limit: how many files the process may have open; the largest
// std::size_t when there is none.
std::size_t open_file_limit();
// How many more files the process may open now: the soft limit less the
// descriptors open.
std::size_t open_file_room();

}  // namespace orvelle::util
