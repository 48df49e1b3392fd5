#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "service/kv_server.h"

// When a request is tried again, and how long the client waits before.
namespace orvelle::service {

// 429, 502, 503 and 504: the service asks to come back later.
bool is_transient_status(long status);

// The wait a Retry-After header's value asks for, at most cap: whole
// seconds (a fraction rounded up), or an HTTP date, measured from now.
// Zero when it asks for none, names a past date or cannot be read. Clamped
// before it is converted, so no value overflows.
std::chrono::milliseconds retry_after_wait(std::string_view value, std::chrono::milliseconds cap,
                                           std::chrono::system_clock::time_point now);

// The wait before retry number `retry` (0 for the first): the service's
// Retry-After when it asked for one (capped at settings.max_retry_after),
// otherwise settings.retry_waits[retry].
std::chrono::milliseconds retry_wait(const ClientSettings& settings, std::size_t retry,
                                     std::chrono::milliseconds retry_after);

// A duration as the trace shows it: "0.5 s", "2 s", "0.05 s".
std::string seconds_text(std::chrono::milliseconds duration);

}  // namespace orvelle::service
