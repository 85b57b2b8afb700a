// The wire protocol of the browser worker: one compact JSON request per line on its standard
// input ({"id","method","params"}), one JSON response per line on its standard output, plus the
// texts failure messages quote (exit statuses) and the names a request is routed by (partition
// keys, the worker's resolved arguments). Pure functions; never throw; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/process/child_process.h"
#include "base/record/field.h"
#include "llm/tools/mcp/jsonrpc.h"

namespace libdrov::llm::tools::builtin {

inline constexpr std::string_view kUnreadableResponse = "failed to parse worker response JSON";

struct RpcResponse {
  std::uint64_t id = 0;
  bool ok = false;
  nlohmann::json result;               // null when absent
  std::optional<mcp::RpcError> error;  // absent or null: none
  static constexpr auto kRecord =
      base::record::describe<RpcResponse>("struct RpcResponse", base::record::field("id", &RpcResponse::id),
                                          base::record::field("ok", &RpcResponse::ok),
                                          base::record::field("result", &RpcResponse::result).or_default(),
                                          base::record::field("error", &RpcResponse::error).or_default());
  friend bool operator==(const RpcResponse&, const RpcResponse&) = default;
};

// `{"id":7,"method":"session.stats","params":{}}` and a line feed; object keys of `params` in
// ascending byte order.
std::string rpc_request_line(std::uint64_t id, std::string_view method, const nlohmann::json& params);

// One output line (white space around it ignored) as a response; fails with
// "failed to parse worker response JSON", the reader's text as cause.
base::Result<RpcResponse> read_rpc_response(std::string_view line);

// "exit status: 3", or "signal: 9 (SIGKILL)" for a child a signal ended.
std::string exit_status_text(const base::process::ExitStatus& status);

// The partition name without white space around it; "default" when nothing is left.
std::string browser_partition_key(std::string_view partition);

// The directory of the file this code was loaded from (the addon, or a test binary); empty when
// it cannot be told. Found once, when the library is loaded.
const std::filesystem::path& addon_directory();

// The worker's arguments as passed to the process: empty entries, absolute paths and options
// (a leading "-") as they are; every other entry is a path relative to `base_dir` (the addon's
// directory), never to the current directory, which is the user's workspace and could hold a
// planted script. With an empty `base_dir` entries stay as they are.
std::vector<std::string> resolve_worker_args(const std::vector<std::string>& args,
                                             const std::filesystem::path& base_dir);

}  // namespace libdrov::llm::tools::builtin
