// The JSON-RPC 2.0 messages of the MCP client (base/jsonrpc, named here as the client's own) and
// the `error` member of the browser worker's answers. Pure functions over values; never throw,
// any thread.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/jsonrpc/jsonrpc.h"

namespace libdrov::llm::tools::mcp {

using base::jsonrpc::id_matches;
using base::jsonrpc::IncomingMessage;
using base::jsonrpc::JsonRpcError;
using base::jsonrpc::JsonRpcRequest;
using base::jsonrpc::JsonRpcResponse;
using base::jsonrpc::read_incoming_message;
using base::jsonrpc::serialize_error_message;
using base::jsonrpc::serialize_jsonrpc_request;
using base::jsonrpc::serialize_result_message;
using base::jsonrpc::ServerRequest;

// The `error` member of a browser worker's answer: texts that read as empty when missing.
struct RpcError {
  std::string code;
  std::string message;
  friend bool operator==(const RpcError&, const RpcError&) = default;
};
// None for null; an error for an object whose `code` and `message` are texts or missing; a
// failure ("invalid type: ...") for anything else, which makes the whole answer unreadable.
base::Result<std::optional<RpcError>> read_rpc_error(const nlohmann::json& value);

}  // namespace libdrov::llm::tools::mcp
