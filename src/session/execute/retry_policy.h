// How a failed run of the agent loop is judged: the failure classes that decide whether a turn
// compacts, waits or gives up, the wait a rate-limited provider asked for, and the text the user
// is shown. All texts are the failure's whole chain (message and causes), since providers put the
// telling part in a cause.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/error.h"

namespace libdrov::session::execute {

// "context_limit_exceeded" and its relatives, in any letter case.
bool is_context_limit_failure(std::string_view text);
// "code 429", "RESOURCE_EXHAUSTED" or "Rate limit", exactly as written.
bool is_rate_limit_failure(std::string_view text);
// "invalid_request_error", "invalid_parameter_error" or "bad request", in any letter case.
bool is_rejected_request_failure(std::string_view text);
// The provider could not be reached or the stream not started.
bool is_transient_failure(std::string_view text);

// The delay a rate-limited provider asked for: a `retryDelay` of the JSON after "description: ",
// else the number after "retry in " up to the next "s", else 5 seconds. A hint that is negative,
// not finite or above a day counts as unreadable.
std::chrono::milliseconds rate_limit_delay(std::string_view text);

// "5s", "12.5s", "250ms", "1m 30s": the short human form used in notices.
std::string format_short_duration(std::chrono::milliseconds duration);

// The first text of the failure's chain (outermost first) that does not begin with one of the
// frame prefixes ("Agent execution failed", "Failed to initiate", "Tool execution", "Error
// reading"); the outermost text when all do.
std::string pick_error_message(const base::Error& failure);

}  // namespace libdrov::session::execute
