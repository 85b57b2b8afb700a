// One connected MCP server: its transport and request-id counter behind one lock that is held
// for a whole exchange, so the requests of one server run one after another. Waiting for the
// lock and for the answer are both bounded by the caller's `Wait`; a request that runs out
// releases the lock, and its late answer is skipped by id. Requests of the server met while
// waiting are answered ("roots/list" with the workspace root, others with -32601). Thread-safe;
// call only on threads that may block.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "llm/tools/mcp/jsonrpc.h"
#include "llm/tools/mcp/transport.h"

namespace libdrov::llm::tools::mcp {

// The answer the client gives to "roots/list": the directory as one root.
nlohmann::json roots_list_result(const std::filesystem::path& root);

class McpClient {
 public:
  // `workspace_root` is what "roots/list" reports; empty: the current directory at each answer.
  explicit McpClient(std::unique_ptr<McpTransport> transport, std::filesystem::path workspace_root = {});

  // Sends the request with the next id and returns the answer's `result` (null when it has
  // none). Failures: "MCP Error {code}: {message}" for an error answer, "MCP request timed out:
  // {method}", "MCP request cancelled: {method}", or the transport's text.
  base::Result<nlohmann::json> request(std::string_view method, std::optional<nlohmann::json> params,
                                       const Wait& wait);
  // Sends "notifications/initialized"; reads nothing, leaves the id counter alone.
  base::Result<void> notify(std::optional<nlohmann::json> params, const Wait& wait);
  // Reads until the server names its message address and hands it to the transport; other
  // texts read meanwhile are dropped.
  base::Result<void> wait_for_endpoint(const Wait& wait);

  std::uint64_t last_request_id() const;

 private:
  class Hold;
  base::Result<void> lock(const Wait& wait);
  void unlock();
  void answer_server_request(const ServerRequest& request, const Wait& wait);

  std::unique_ptr<McpTransport> transport_;  // used only while busy_ is held
  std::filesystem::path workspace_root_;
  mutable std::mutex mutex_;
  std::condition_variable_any released_;  // with mutex_
  bool busy_ = false;                     // guarded by mutex_
  std::uint64_t last_id_ = 0;             // guarded by mutex_
};

}  // namespace libdrov::llm::tools::mcp
