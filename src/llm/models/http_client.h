// The HTTP clients of the provider layer: every request bears the system's user agent and the
// caller's time limits. build_http_client keeps no state; shared_http_client is made once per
// process (concurrent first callers wait for it) and may be used from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/http/client.h"

namespace libdrov::llm::models {

struct HttpClientOptions {
  std::optional<std::string> extra_user_agent;  // appended after one blank when not empty
  std::uint64_t timeout_secs = 0;               // the whole exchange, a streamed body included
  std::uint64_t connect_timeout_secs = 0;
  bool tune_pool = false;  // idle connections closed after 90 s, at most 32 kept
};

// A client with its own pool, or "Failed to build HTTP client: {}" when the settings cannot be
// used (a user agent that is not a valid header value, or the TLS set-up failing).
base::Result<base::http::Client> build_http_client(const HttpClientOptions& options);

// The process-wide client: 600-second limits and the tuned pool, or a client with default
// settings when that build fails.
std::shared_ptr<const base::http::Client> shared_http_client();

}  // namespace libdrov::llm::models
