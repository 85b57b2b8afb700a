// The process-wide map of browser workers, one per partition (a trimmed session namespace,
// "default" when blank), and the two operations core_browser uses: a request to a partition's
// worker (started on first use, replaced when it has exited, its output has closed or the
// configured program changed, restarted once after a failed request that is not an action), and
// the removal of a partition whose worker reports no active session. A replaced or removed worker
// is ended with its process group and reaped (browser_worker.h); at the host's exit the process
// seam ends whatever still runs. Thread-safe: requests to one partition run one at a time,
// partitions in parallel. Never throws.
#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include <sys/types.h>
#include <nlohmann/json.hpp>

#include "base/error.h"
#include "config/sections/browser_tool.h"
#include "llm/tools/builtin/browser_rpc.h"

namespace libdrov::llm::tools::builtin {

// Sends `method` with `params` to the partition's worker, started from the section's
// `worker_command` and `worker_args` (resolve_worker_args against the addon's directory), and
// returns its response; each awaited line may take `timeout_ms`, at least 1000 ms. Failures:
// a worker that cannot be started (its text as it is); for "browser.action"
// "Browser worker request failed without retry for method '{}': {}" (an action is never sent
// twice); for other methods, after one restart,
// "Browser worker request failed. Original error: {}; After restart: {}". A request that waits
// for another one of its partition gives up with "worker request cancelled" when `stop` comes.
base::Result<RpcResponse> browser_worker_request(const config::sections::ToolBrowserConfig& config,
                                                 std::string_view partition, std::string_view method,
                                                 const nlohmann::json& params, std::uint64_t timeout_ms,
                                                 std::stop_token stop = {});

// Asks the partition's worker for "session.stats"; when its `active_sessions` is the integer 0,
// removes the partition and ends its worker. Reports only to the log.
void cleanup_idle_browser_partitions(const config::sections::ToolBrowserConfig& config,
                                     std::string_view partition, std::uint64_t timeout_ms);

// The process id of the partition's worker; none when the partition has none. For tests.
std::optional<pid_t> browser_worker_pid(std::string_view partition);

}  // namespace libdrov::llm::tools::builtin
