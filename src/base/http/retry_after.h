// The wait a server asks for with a Retry-After header: delay-seconds or an HTTP date (RFC 9110,
// section 10.2.3, all three date forms a recipient must accept), read against a given wall-clock
// time. Pure functions; any thread.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "base/http/message.h"

namespace libdrov::base::http {

// Waits longer than this are taken as this; they are beyond any deadline a caller keeps.
inline constexpr std::chrono::milliseconds kLongestRetryAfter = std::chrono::hours(24 * 365);

// None for a value that is neither a number of seconds nor an HTTP date; a date in the past
// waits nothing.
std::optional<std::chrono::milliseconds> parse_retry_after(std::string_view value,
                                                           std::chrono::system_clock::time_point now);

// The wait of a failed answer: its first Retry-After header, for the statuses that carry one
// (429 Too Many Requests and 503 Service Unavailable); none for any other.
std::optional<std::chrono::milliseconds> retry_after_of(
    int status, const Headers& headers,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace libdrov::base::http
