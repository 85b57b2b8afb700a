// How quickly the endpoint of a session's current provider answers: one plain GET to the stored
// base URL on a client of its own (no user agent, no credentials, 5-second limit), timed from
// before the connection to the arrival of the response head. Any status counts as an answer.
// Blocks the calling thread for at most the limit; any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "session/manager.h"

namespace libdrov::session {

inline constexpr std::chrono::seconds kLatencyProbeLimit{5};

struct LatencyResult {
  std::uint64_t latency_ms = 0;
  std::string provider_id;
  std::string model_id;    // the catalogue id; may be empty
  std::string model_name;  // the name sent to the provider
  friend bool operator==(const LatencyResult&, const LatencyResult&) = default;
};

// Whole milliseconds to the response head. Fails with the HTTP client's text when no client can
// be built, and with "Request failed: {}" for every failed request (an empty or malformed URL,
// no listener, the limit passing).
base::Result<std::uint64_t> probe_latency(std::string_view base_url);

// Reads the session's cached model info, then probes its base URL on the blocking pool. Failures
// "Failed to lock session manager", "Session not found", "Latency check task failed: {}" and the
// probe's. Never touches the session's agent state, so a running turn does not delay it.
base::Result<LatencyResult> check_session_latency(SessionManager& sessions, std::string_view session_id);

}  // namespace libdrov::session
