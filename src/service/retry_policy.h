#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

#include "service/kv_server.h"

// When a request is tried again, and how long the client waits before.
namespace orvelle::service {

// 429, 502, 503 and 504: the service asks to come back later.
bool is_transient_status(long status);

// The wait before retry number `retry` (0 for the first): the service's
// Retry-After when it sent one (capped at settings.max_retry_after),
// otherwise settings.retry_waits[retry].
std::chrono::milliseconds retry_wait(const ClientSettings& settings, std::size_t retry,
                                     std::chrono::seconds retry_after);

// Sleeps for the duration in short slices, polling cancel_requested (when
// set) between them. Returns false as soon as it asks to stop.
bool wait_unless_cancelled(std::chrono::milliseconds duration,
                           const std::function<bool()>& cancel_requested);

// A duration as the trace shows it: "0.5 s", "2 s", "0.05 s".
std::string seconds_text(std::chrono::milliseconds duration);

}  // namespace orvelle::service
