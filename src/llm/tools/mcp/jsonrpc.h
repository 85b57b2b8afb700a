// The JSON-RPC 2.0 messages of the MCP client (base/jsonrpc, named here as the client's own) and
// the `error` member of the browser worker's answers. Pure functions over values; never throw,
// any thread.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/jsonrpc/jsonrpc.h"
#include "base/record/field.h"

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

// The `error` member of a browser worker's answer: an object with the texts `code` and
// `message`, or an array of the two in that order.
struct RpcError {
  std::string code;
  std::string message;
  static constexpr auto kRecord =
      base::record::describe<RpcError>("struct RpcError", base::record::field("code", &RpcError::code),
                                       base::record::field("message", &RpcError::message));
  friend bool operator==(const RpcError&, const RpcError&) = default;
};
// None for null; the error for an object or array as above; a failure with the record reader's
// text ("missing field `code`", "duplicate field `message`", "invalid type: ...") for anything
// else, which makes the whole answer unreadable.
base::Result<std::optional<RpcError>> read_rpc_error(const nlohmann::json& value);

}  // namespace libdrov::llm::tools::mcp
