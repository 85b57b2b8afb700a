// One fetch of core_fetch: GET with a total time limit and at most 10 redirects (never from
// https to http, only to http or https), the body read up to one byte past 5 MiB and no further,
// decoded by its charset, and HTML turned into Markdown or wrapped text on request. Blocks the
// calling thread; cancellable by `stop`. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "llm/tools/builtin/tool_requests.h"

namespace libdrov::llm::tools::builtin {

inline constexpr std::uint64_t kFetchTimeoutCapMs = 120000;
inline constexpr std::size_t kFetchBodyLimit = 5 * 1024 * 1024;
inline constexpr std::size_t kFetchTextWidth = 100;

// What one fetch produced: a page, or a refusal the model should read (an HTTP error status, a
// body over the limit, a scheme other than http and https).
struct FetchOutcome {
  std::string content;     // empty for every refusal
  std::string url;         // as the caller gave it
  std::string format;      // as the caller gave it
  std::uint64_t size = 0;  // bytes of the body text as read, before conversion
  std::string summary;     // "{} lines" of the content, or a short error text
  std::optional<std::string> error;
  std::optional<std::uint16_t> status_code;

  // {content, metadata: {format, size, url}, response_summary, status_code?, error?}
  nlohmann::json data() const;
  friend bool operator==(const FetchOutcome&, const FetchOutcome&) = default;
};

// Settings a deployment or a test may change; the defaults are the tool's.
struct FetchSettings {
  std::string extra_ca_file;  // PEM trust anchors added to the system's
};

// Failures (the call's own, not the page's): "Failed to create HTTP client", "Failed to send
// request", "Failed to read response body", each with the client's text as cause.
base::Result<FetchOutcome> core_fetch_worker(const CoreFetchRequest& request, const FetchSettings& settings,
                                             std::stop_token stop);

}  // namespace libdrov::llm::tools::builtin
