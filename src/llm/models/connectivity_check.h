// A one-shot test of a provider and model with the values a user typed: one short non-streamed
// chat ("hi") through a handle built for the call, raced against a time limit that really stops
// the request. Every outcome is a result, never a failure. Blocks the calling thread until the
// answer, the provider's failure or the limit; any thread; calls may run in parallel.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace libdrov::llm::models {

struct ConnectivityRequest {
  std::string provider_id;  // trimmed here, like the base URL and the model
  std::string base_url;
  std::string api_key;  // used as given
  std::string model;
};

struct ConnectivityResult {
  bool success = false;
  std::uint32_t latency_ms = 0;
  std::string server_model;  // the model the answer names, else the requested one; "" on failure
  std::string error;         // "" on success; "Connection timeout ({}s)" when the limit ran out
  friend bool operator==(const ConnectivityResult&, const ConnectivityResult&) = default;
};

// 60 seconds, or DROVANE_CONNECTIVITY_TIMEOUT_MS when it holds a positive number of milliseconds
// (a test setting).
std::chrono::milliseconds connectivity_time_limit();

// Logs one record (target "libdrov"): OK, FAIL or TIMEOUT, with addresses and the key masked.
ConnectivityResult check_provider_connectivity(const ConnectivityRequest& request,
                                               std::chrono::milliseconds limit);

}  // namespace libdrov::llm::models
